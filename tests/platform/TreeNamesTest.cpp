// The name table of a watched tree: paths rebuilt from names and parents,
// subtrees dropped by name, slots and name bytes used again.
#include "TreeNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Paths(const TTreeNames& Names, const std::vector<int>& Nodes)
{
    std::vector<std::string> paths;
    for (const int node : Nodes) paths.push_back(Names.Below(node));
    std::sort(paths.begin(), paths.end());
    return paths;
}

} // namespace

TEST(TreeNames, PathsAreRebuiltAndFound)
{
    TTreeNames names;
    const int top = names.Add(TTreeNames::None, {}, 1);
    const int a = names.Add(top, "a", 2);
    const int b = names.Add(a, "b b", 3);
    const int ab = names.Add(top, "a b", 4);
    EXPECT_EQ(names.Below(top), "");
    EXPECT_EQ(names.Below(b), "a/b b/");
    struct TCase {
        const char* Below;
        int Node;
    };
    for (const TCase& c :
         {TCase{"", top}, TCase{"a/", a}, TCase{"a/b b/", b}, TCase{"a b/", ab}, TCase{"b b/", TTreeNames::None},
          TCase{"a/b", TTreeNames::None}, TCase{"a/b b/c/", TTreeNames::None}})
        EXPECT_EQ(names.Find(c.Below), c.Node) << c.Below;
    EXPECT_EQ(names.Wd(b), 3);
}

TEST(TreeNames, UnderTakesEveryCopyOfANameAndWhatIsBelowIt)
{
    TTreeNames names;
    const int top = names.Add(TTreeNames::None, {}, 1);
    const int a = names.Add(top, "a", 2);
    names.Add(a, "x", 3);
    names.Add(names.Add(a, "y", 4), "z", 5);
    // The same folder again after its watch ended: both copies go.
    names.Unwatch(a);
    const int again = names.Add(top, "a", 6);
    names.Add(again, "w", 7);
    names.Add(top, "ab", 8);
    names.Add(names.Add(top, "b", 9), "a", 10);
    EXPECT_EQ(Paths(names, names.Under(top, "a")),
              (std::vector<std::string>{"a/", "a/", "a/w/", "a/x/", "a/y/", "a/y/z/"}));
    EXPECT_EQ(names.Wd(a), TTreeNames::Unwatched);
    for (const int node : names.Under(top, "a")) names.Remove(node);
    EXPECT_EQ(Paths(names, names.Nodes()), (std::vector<std::string>{"", "ab/", "b/", "b/a/"}));
}

TEST(TreeNames, RemovedSlotsAndNamesAreUsedAgainWithoutMovingOthers)
{
    TTreeNames names;
    const int top = names.Add(TTreeNames::None, {}, 1);
    const int keep = names.Add(top, "keep", 2);
    const int inner = names.Add(keep, "inner", 3);
    // Enough removed names that the bytes are packed again.
    const std::string longName(200, 'n');
    for (int round = 0; round < 100; ++round) {
        const int gone = names.Add(top, longName + std::to_string(round), 100 + round);
        names.Remove(gone);
    }
    const int last = names.Add(top, "last", 4);
    EXPECT_LE(last, 4);
    EXPECT_EQ(names.Below(inner), "keep/inner/");
    EXPECT_EQ(names.Below(last), "last/");
    EXPECT_EQ(Paths(names, names.Nodes()), (std::vector<std::string>{"", "keep/", "keep/inner/", "last/"}));
}

// Thousands of folders added and dropped in subtrees, as a tree's events
// would: after each round every folder held is found by its path, and a
// subtree's folders are exactly those whose path lies below it. Names are
// few and shared by many parents, so that the index's runs are long and
// its removals move what follows them.
TEST(TreeNames, AFolderIsFoundAndDroppedWithItsSubtreeAfterManyChanges)
{
    TTreeNames names;
    const int top = names.Add(TTreeNames::None, {}, 1);
    std::vector<int> live{top};
    unsigned seed = 12345;
    const auto next = [&seed](unsigned Below) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % Below;
    };
    int wd = 2;
    for (int round = 0; round < 200; ++round) {
        for (int i = 0; i < 40; ++i) {
            const int parent = live[next(static_cast<unsigned>(live.size()))];
            const std::string name = "n" + std::to_string(next(12));
            if (names.Child(parent, name) == TTreeNames::None) live.push_back(names.Add(parent, name, wd++));
        }
        // A subtree dropped the way a folder's deletion drops it: all of
        // what Under gives must be exactly what lies below by path.
        const int victim = live[1 + next(static_cast<unsigned>(live.size() - 1))];
        const std::string path = names.Below(victim);
        const std::string parentPath = path.substr(0, path.rfind('/', path.size() - 2) + 1);
        const int parent = names.Find(parentPath);
        ASSERT_NE(parent, TTreeNames::None) << parentPath;
        const std::vector<int> under = names.Under(parent, path.substr(parentPath.size(),
                                                                       path.size() - parentPath.size() - 1));
        std::vector<std::string> expected;
        for (const int node : live)
            if (names.Below(node).compare(0, path.size(), path) == 0) expected.push_back(names.Below(node));
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(Paths(names, under), expected) << path;
        for (const int node : under) names.Remove(node);
        live.erase(std::remove_if(live.begin(), live.end(),
                                  [&](int Node) { return std::count(under.begin(), under.end(), Node) > 0; }),
                   live.end());
        for (const std::string& gone : expected) EXPECT_EQ(names.Find(gone), TTreeNames::None) << gone;
        for (const int node : live) ASSERT_EQ(names.Find(names.Below(node)), node) << names.Below(node);
    }
    EXPECT_EQ(names.Nodes().size(), live.size());
}

// Two of three folders removed from one folder, in every order: the third
// is still below it, and the two are not.
TEST(TreeNames, SiblingsRemovedInAnyOrderLeaveTheOthersBelowTheirFolder)
{
    const std::vector<std::vector<int>> orders = {{0, 1}, {1, 0}, {0, 2}, {2, 0}, {1, 2}, {2, 1}};
    for (const std::vector<int>& order : orders) {
        TTreeNames names;
        const int top = names.Add(TTreeNames::None, {}, 1);
        const int p = names.Add(top, "p", 2);
        const std::vector<int> kids{names.Add(p, "a", 3), names.Add(p, "b", 4), names.Add(p, "c", 5)};
        for (const int k : order) names.Remove(kids[std::size_t(k)]);
        const int kept = 3 - order[0] - order[1];
        const std::string keptPath = std::string("p/") + char('a' + kept) + '/';
        EXPECT_EQ(Paths(names, names.Under(top, "p")), (std::vector<std::string>{"p/", keptPath}))
            << order[0] << order[1];
        // A folder added after them is listed too.
        names.Add(p, "d", 6);
        EXPECT_EQ(Paths(names, names.Under(top, "p")), (std::vector<std::string>{"p/", keptPath, "p/d/"}))
            << order[0] << order[1];
    }
}
