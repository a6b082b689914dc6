#pragma once
// Files replaced by a rename or a move, as programs do it, on a real folder;
// shared by the live tests of the watcher, the headless watcher and the
// window. Every case leaves matching ".pdf" files behind and then writes the
// marker file, whose event shows that every earlier one has arrived.
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct TReplaceCase {
    const char* What;
    // Makes the files in Dir (Outside is another folder, not watched).
    std::function<void(const std::string& Dir, const std::string& Outside)> Do;
};

inline constexpr char kReplaceMarker[] = "zz-marker.pdf";

inline void ReplaceWrite(const std::string& Path, const std::string& Text)
{
    ASSERT_TRUE(WriteFile(Path, Text)) << Path;
}

inline void ReplaceMove(const std::string& From, const std::string& To)
{
    ASSERT_EQ(std::rename(From.c_str(), To.c_str()), 0) << From << " -> " << To;
}

inline std::vector<TReplaceCase> ReplaceCases()
{
    return {
        {"a browser's empty placeholder, then its .part renamed onto it",
         [](const std::string& D, const std::string&) {
             ReplaceWrite(D + "/x.pdf", "");
             ReplaceWrite(D + "/x.pdf.part", "the download");
             ReplaceMove(D + "/x.pdf.part", D + "/x.pdf");
         }},
        {"matching onto matching",
         [](const std::string& D, const std::string&) {
             ReplaceWrite(D + "/a.pdf", "a");
             ReplaceWrite(D + "/b.pdf", "b");
             ReplaceMove(D + "/a.pdf", D + "/b.pdf");
         }},
        {"from outside onto an existing name",
         [](const std::string& D, const std::string& O) {
             ReplaceWrite(D + "/b.pdf", "b");
             ReplaceWrite(O + "/b.pdf", "new b");
             ReplaceMove(O + "/b.pdf", D + "/b.pdf");
         }},
        {"non-matching onto matching",
         [](const std::string& D, const std::string&) {
             ReplaceWrite(D + "/a.txt", "a");
             ReplaceWrite(D + "/b.pdf", "b");
             ReplaceMove(D + "/a.txt", D + "/b.pdf");
         }},
        {"matching onto non-matching",
         [](const std::string& D, const std::string&) {
             ReplaceWrite(D + "/a.pdf", "a");
             ReplaceWrite(D + "/c.pdf", "c");
             ReplaceWrite(D + "/b.txt", "b");
             ReplaceMove(D + "/a.pdf", D + "/b.txt");
         }},
    };
}

// The ".pdf" files in Dir (the marker included).
inline std::multiset<std::string> MatchingFilesIn(const std::string& Dir)
{
    std::multiset<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Dir)) {
        const std::string n = e.path().filename().string();
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".pdf") == 0) names.insert(n);
    }
    return names;
}

// The names that events (action, file name) say are present, each name's
// additions (1, 5) and removals (2, 4) checked to alternate.
inline std::multiset<std::string> PresentByEvents(const std::vector<std::pair<int, std::string>>& Events)
{
    std::map<std::string, bool> present;
    for (const auto& [action, name] : Events) {
        const bool adds = action == 1 || action == 5;
        EXPECT_NE(present[name], adds) << "event " << action << " " << name << " repeats the name's last change";
        present[name] = adds;
    }
    std::multiset<std::string> names;
    for (const auto& [name, there] : present)
        if (there) names.insert(name);
    return names;
}
