#include "Expand.h"

#include <cstdlib>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using TArgs = std::vector<std::string>;

struct TExpandCase {
    const char* Template;
    const char* Name;
    const char* FileName;
    TArgs Expected;
};

// Entry 'Text' (unless the case names another), folder '/in/'.
const TExpandCase kExpandCases[] = {
    {"edit \"[Dir][FileName]\"", "Text", "a b.txt", {"edit", "/in/a b.txt"}},
    // An inserted value never splits its argument, quoted or not...
    {"edit [Dir][FileName]", "Text", "a b.txt", {"edit", "/in/a b.txt"}},
    {"copy [dir][FILENAME] /out", "Text", "a b.txt", {"copy", "/in/a b.txt", "/out"}},
    {"echo [FileName]", "Text", "a\tb\nc", {"echo", "a\tb\nc"}},
    // ...nor ends a quoted one, nor joins two.
    {"edit \"[FileName]\"", "Text", "re\"port.txt", {"edit", "re\"port.txt"}},
    {"cp \"[Dir][FileName]\" /out", "Text", "a\" \"b", {"cp", "/in/a\" \"b", "/out"}},
    {"cp \"[Dir]\" \"[FileName]\"", "Text", "a b", {"cp", "/in/", "a b"}},
    {"[NAME]-[name]-[nAmE]", "Text", "a", {"Text-Text-Text"}},
    // A value once inserted is never searched again, whatever macro it holds.
    {"echo [Name]", "[Dir]", "a", {"echo", "[Dir]"}},
    {"echo [FileName]", "Text", "x[Name].txt", {"echo", "x[Name].txt"}},
    {"echo [FileName]", "Text", "x[Dir].txt", {"echo", "x[Dir].txt"}},
    {"echo [FileName]", "Text", "x[Time].txt", {"echo", "x[Time].txt"}},
    {"[Name][Name]", "[Name]", "a", {"[Name][Name]"}},
    // Macros are read in the template's own text: a quote inside one breaks it.
    {"\"[Na\"me]", "Text", "a", {"[Name]"}},
    {"[[Name]]", "Text", "a", {"[Text]"}},
    {"[Name", "Text", "a", {"[Name"}},
    {"[Other] [Name]", "Text", "a", {"[Other]", "Text"}},
    // Only a to z fold: the dotted capital I (U+0130) is not an 'i'.
    {"[F\xC4\xB0leName]", "Text", "a", {"[F\xC4\xB0leName]"}},
    // A macro is an argument even when its value is empty.
    {"x [Name] y", "", "a", {"x", "", "y"}},
    {"", "Text", "a", {}},
    {"  ", "Text", "a", {}},
};

TEST(ExpandCommand, Table)
{
    const TDateTime now = EncodeDateTime(2024, 3, 7, 9, 5, 3);
    for (const TExpandCase& c : kExpandCases)
        EXPECT_EQ(ExpandCommand(c.Template, c.Name, c.FileName, "/in/", now), c.Expected)
            << "template '" << c.Template << "'";
}

TEST(ExpandCommand, TimeInTheUsersFormats)
{
    // The environment is the user's; the C formats are the ones every machine has.
    ASSERT_EQ(setenv("LC_ALL", "C", 1), 0);
    const TDateTime morning = EncodeDateTime(2024, 3, 7, 9, 5, 3);
    const TDateTime midnight = EncodeDateTime(2024, 3, 7);
    EXPECT_EQ(ExpandCommand("echo [Time]", "Text", "a", "/in/", morning), (TArgs{"echo", "03/07/24 09:05:03"}));
    EXPECT_EQ(ExpandCommand("echo [time]", "Text", "a", "/in/", midnight), (TArgs{"echo", "03/07/24"}));
    // One millisecond past midnight is not midnight.
    EXPECT_EQ(UserDateTimeText(EncodeDateTime(2024, 3, 7, 0, 0, 0, 1)), "03/07/24 00:00:00");
    // The long time alone, also at midnight, where the date-time drops it.
    EXPECT_EQ(UserTimeText(morning), "09:05:03");
    EXPECT_EQ(UserTimeText(midnight), "00:00:00");
    // A locale the machine does not have falls back to the C formats.
    ASSERT_EQ(setenv("LC_ALL", "xx_NOWHERE.UTF-8", 1), 0);
    EXPECT_EQ(UserDateTimeText(morning), "03/07/24 09:05:03");
    EXPECT_EQ(UserTimeText(morning), "09:05:03");
    unsetenv("LC_ALL");
}

} // namespace
