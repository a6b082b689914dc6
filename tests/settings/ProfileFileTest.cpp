// The parsed text on its own: what a save writes back of marks at its start,
// and edits that move lines about inside the parse.
#include "ProfileFile.h"

#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>

namespace {

const std::string kMark = "\xEF\xBB\xBF";

TEST(ProfileFile, ASaveWritesBackWhatFollowsTheFirstMark)
{
    struct TCase {
        std::string File, Saved;
    };
    const TCase cases[] = {
        // The first mark is no part of the text; a second one is, and makes
        // its line no section.
        {kMark + kMark + "[Options]\r\nCount=1\r\n",
         kMark + kMark + "[Options]\r\nCount=1\r\n[Options]\r\nCount=5\r\n"},
        {kMark + "[Options]\r\nCount=1\r\n", "[Options]\r\nCount=5\r\n"},
        {kMark + kMark + kMark + ";x\r\n", kMark + kMark + kMark + ";x\r\n[Options]\r\nCount=5\r\n"},
    };
    for (const TCase& c : cases) {
        TProfileFile file;
        file.Parse(c.File);
        file.Set("Options", "Count", "5");
        const std::string saved = file.Serialize();
        EXPECT_EQ(c.Saved, saved);
        // And again: each save once dropped one more mark.
        file.Parse(saved);
        EXPECT_EQ(saved, file.Serialize());
    }
}

TEST(ProfileFile, EditsAllOverAManySectionedFileKeepEveryValueInPlace)
{
    // New keys in sections before the last, values rewritten until the parse
    // drops what it no longer uses, sections erased in between: the text
    // must stay what the same edits give on a plain map.
    TProfileFile file;
    std::string text;
    for (int s = 0; s < 50; ++s) text += "[S" + std::to_string(s) + "]\r\nk0=" + std::to_string(s) + "\r\n;c\r\n";
    file.Parse(text);
    std::map<int, std::map<int, std::string>> expected;
    for (int s = 0; s < 50; ++s) expected[s][0] = std::to_string(s);
    const std::string padding(700, 'v');
    std::set<int> erased;
    for (int round = 0; round < 400; ++round) {
        const int s = (round * 7) % 50, k = round % 5;
        const std::string value = std::to_string(round) + padding;
        file.Set("s" + std::to_string(s), "K" + std::to_string(k), value);
        expected[s][k] = value;
        if (round % 97 == 96) {
            file.EraseSection("S" + std::to_string(s));
            expected.erase(s);
            erased.insert(s);
        }
    }
    for (int s = 0; s < 50; ++s)
        for (int k = 0; k < 5; ++k) {
            const auto value = file.Find("S" + std::to_string(s), "k" + std::to_string(k));
            const auto section = expected.find(s);
            const bool there = section != expected.end() && section->second.count(k);
            ASSERT_EQ(there, value.has_value()) << s << " " << k;
            if (there) {
                EXPECT_EQ(section->second.at(k), *value) << s << " " << k;
            }
        }
    // Each key once; in a section never erased the file's own key first,
    // spelt as the file spelt it.
    for (const auto& [s, keys] : expected) {
        const std::vector<std::string> names = file.KeyNames("S" + std::to_string(s));
        EXPECT_EQ(names.size(), keys.size());
        if (!erased.count(s)) {
            EXPECT_EQ(names.front(), "k0") << s;
        }
    }
    TProfileFile again;
    again.Parse(file.Serialize());
    EXPECT_EQ(file.Serialize(), again.Serialize());
    EXPECT_EQ(file.SectionNames().size(), expected.size());
}

} // namespace
