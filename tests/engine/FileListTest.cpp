#include "FileList.h"

#include <gtest/gtest.h>

namespace {

using TEntries = std::vector<std::pair<std::string, int>>;

TEntries Entries(const TFileList& L)
{
    TEntries out;
    for (const TFileEntry& e : L) out.emplace_back(e.Name, e.Value);
    return out;
}

TEST(TFileList, OrderDuplicatesAndFirstMatchIgnoringCase)
{
    TFileList l;
    l.Append("b.txt", 1);
    l.Append("ОТЧЁТ.TXT", 1);
    l.Append("B.TXT", 5);
    l.Append("отчёт.txt", 5);
    EXPECT_EQ(Entries(l), (TEntries{{"b.txt", 1}, {"ОТЧЁТ.TXT", 1}, {"B.TXT", 5}, {"отчёт.txt", 5}}));

    ASSERT_NE(l.Find("Отчёт.Txt"), l.end());
    EXPECT_EQ(l.Find("Отчёт.Txt")->Name, "ОТЧЁТ.TXT");
    EXPECT_EQ(l.Find("B.txt")->Name, "b.txt");
    EXPECT_EQ(l.Find("c.txt"), l.end());
    EXPECT_EQ(l.Find("b.tx"), l.end());

    // Deleting the first of two equal names makes the second the one found.
    l.Delete(l.Find("b.txt"));
    EXPECT_EQ(l.Find("b.txt")->Name, "B.TXT");
    l.Delete(l.Find("b.txt"));
    EXPECT_EQ(l.Find("b.txt"), l.end());
    EXPECT_EQ(Entries(l), (TEntries{{"ОТЧЁТ.TXT", 1}, {"отчёт.txt", 5}}));
}

TEST(TFileList, RenameKeepsThePositionAndFollowsTheNewName)
{
    TFileList l;
    l.Append("a.txt", 1);
    l.Append("m.txt", 1);
    l.Append("z.doc", 1);
    // The renamed entry stands before the existing 'z.doc', so it is found first.
    l.Rename(l.Find("a.txt"), "Z.DOC", 5);
    EXPECT_EQ(Entries(l), (TEntries{{"Z.DOC", 5}, {"m.txt", 1}, {"z.doc", 1}}));
    EXPECT_EQ(l.Find("a.txt"), l.end());
    EXPECT_EQ(l.Find("z.doc")->Value, 5);
    l.Delete(l.Find("z.doc"));
    EXPECT_EQ(l.Find("z.doc")->Value, 1);

    // Renamed after a later equal name: that later name is not overtaken.
    l.Append("q.txt", 1);
    l.Rename(l.Find("m.txt"), "Q.TXT", 5);
    EXPECT_EQ(l.Find("q.txt")->Name, "Q.TXT");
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

} // namespace
