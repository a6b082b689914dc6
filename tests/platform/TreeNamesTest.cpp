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
