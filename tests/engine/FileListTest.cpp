#include "FileList.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>

namespace {

using TEntries = std::vector<std::pair<std::string, int>>;

TEntries Entries(const TFileList& L)
{
    TEntries out;
    for (const TFileEntry& e : L) out.emplace_back(e.Name, e.Value);
    return out;
}

TEST(TFileList, OrderDuplicatesAndFirstExactMatch)
{
    TFileList l;
    l.Append("b.txt", 1);
    l.Append("ОТЧЁТ.TXT", 1);
    l.Append("B.TXT", 5);
    l.Append("b.txt", 5);
    l.Append("b\xff.txt", 1); // not UTF-8: a name of its own all the same
    EXPECT_EQ(Entries(l), (TEntries{{"b.txt", 1}, {"ОТЧЁТ.TXT", 1}, {"B.TXT", 5}, {"b.txt", 5}, {"b\xff.txt", 1}}));

    // Two names that differ in case name two files.
    EXPECT_EQ(l.Find("отчёт.txt"), l.end());
    EXPECT_EQ(l.Find("ОТЧЁТ.TXT")->Name, "ОТЧЁТ.TXT");
    EXPECT_EQ(l.Find("B.TXT")->Value, 5);
    EXPECT_EQ(l.Find("B.txt"), l.end());
    EXPECT_EQ(l.Find("b.tx"), l.end());
    EXPECT_EQ(l.Find("b\xfe.txt"), l.end());

    // Deleting the first of two equal names makes the second the one found;
    // the name that differs only in case stays.
    l.Delete(l.Find("b.txt"));
    EXPECT_EQ(l.Find("b.txt")->Value, 5);
    l.Delete(l.Find("b.txt"));
    EXPECT_EQ(l.Find("b.txt"), l.end());
    EXPECT_EQ(Entries(l), (TEntries{{"ОТЧЁТ.TXT", 1}, {"B.TXT", 5}, {"b\xff.txt", 1}}));
}

TEST(TFileList, RenameKeepsThePositionAndFollowsTheNewName)
{
    TFileList l;
    l.Append("a.txt", 1);
    l.Append("m.txt", 1);
    l.Append("z.doc", 1);
    // The renamed entry stands before the existing 'z.doc', so it is found first.
    l.Rename(l.Find("a.txt"), "z.doc", 5);
    EXPECT_EQ(Entries(l), (TEntries{{"z.doc", 5}, {"m.txt", 1}, {"z.doc", 1}}));
    EXPECT_EQ(l.Find("a.txt"), l.end());
    EXPECT_EQ(l.Find("z.doc")->Value, 5);
    l.Delete(l.Find("z.doc"));
    EXPECT_EQ(l.Find("z.doc")->Value, 1);

    // Renamed after a later equal name: that later name is not overtaken; a
    // name in another case is another name.
    l.Append("q.txt", 1);
    l.Rename(l.Find("m.txt"), "q.txt", 5);
    EXPECT_EQ(l.Find("q.txt")->Value, 5);
    l.Rename(l.Find("q.txt"), "Q.TXT", 5);
    EXPECT_EQ(l.Find("q.txt")->Value, 1);
    EXPECT_EQ(Entries(l), (TEntries{{"Q.TXT", 5}, {"z.doc", 1}, {"q.txt", 1}}));
}

TEST(TFileList, TakeOverNamesAndClear)
{
    TFileList from, to;
    from.Append("x.txt", 1);
    from.Append("y.txt", 5);
    from.Append("x.txt", 5);
    to.AppendNamesOf(from);
    EXPECT_EQ(Entries(to), (TEntries{{"x.txt", 0}, {"y.txt", 0}, {"x.txt", 0}}));
    to.AppendNamesOf(to);
    EXPECT_EQ(to.Count(), 6u);
    to.Clear();
    EXPECT_TRUE(to.Empty());
    EXPECT_EQ(to.Find("x.txt"), to.end());
    to.Append("x.txt", 1);
    EXPECT_EQ(Entries(to), (TEntries{{"x.txt", 1}}));
    EXPECT_EQ(from.Names(), (std::vector<std::string>{"x.txt", "y.txt", "x.txt"}));
}

// A plain list searched from the front is the reference: every step of a
// random run of appends, deletions and renames over a small set of names (so
// that names repeat and share table slots) must find what it finds. The run
// grows the list past several table sizes and empties it again, and one run
// starts its position numbers just below their wrap.
TEST(TFileList, AgreesWithAPlainListWhileGrowingAndShrinking)
{
    struct TCase {
        std::uint32_t FirstOrder;
        unsigned Seed;
    };
    for (const TCase c : {TCase{0, 1}, TCase{std::numeric_limits<std::uint32_t>::max() - 700, 2}}) {
        SCOPED_TRACE(c.Seed);
        std::mt19937 random(c.Seed);
        std::vector<std::string> pool{""};
        for (int i = 0; i < 400; ++i) pool.push_back(std::string(std::size_t(i % 9), 'x') + std::to_string(i));
        auto anyName = [&] { return pool[random() % pool.size()]; };

        TFileList list(c.FirstOrder);
        TEntries reference;
        auto firstIn = [&](const std::string& Name) {
            for (std::size_t i = 0; i < reference.size(); ++i)
                if (reference[i].first == Name) return i;
            return reference.size();
        };
        int nextValue = 0;
        for (int step = 0; step < 12000; ++step) {
            // Mostly appends for the first half, mostly removals after it.
            const bool growing = step < 6000;
            const std::string name = anyName();
            const std::size_t at = firstIn(name);
            const unsigned roll = random() % 10;
            if (at == reference.size() || (growing ? roll < 7 : roll < 1)) {
                list.Append(name, nextValue);
                reference.emplace_back(name, nextValue++);
            } else if (roll < 8) {
                list.Delete(list.Find(name));
                reference.erase(reference.begin() + std::ptrdiff_t(at));
            } else {
                const std::string to = anyName();
                list.Rename(list.Find(name), to, nextValue);
                reference[at] = {to, nextValue++};
            }
            const std::string probe = anyName();
            const std::size_t expected = firstIn(probe);
            const auto found = list.Find(probe);
            if (expected == reference.size()) {
                ASSERT_EQ(found, list.end()) << probe;
            } else {
                ASSERT_TRUE(found != list.end() && found->Value == reference[expected].second) << probe;
            }
            if (step % 500 == 0) {
                ASSERT_EQ(Entries(list), reference);
            }
        }
        EXPECT_EQ(Entries(list), reference);
        EXPECT_EQ(list.Count(), reference.size());
    }
}

} // namespace
