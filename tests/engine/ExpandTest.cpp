#include "Expand.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

struct TExpandCase {
    const char* Template;
    const char* Name;
    const char* FileName;
    const char* Expected;
};

// Entry 'Text' (unless the case names another), folder '/in/'.
const TExpandCase kExpandCases[] = {
    {"edit \"[Dir][FileName]\"", "Text", "a b.txt", "edit \"/in/a b.txt\""},
    {"edit [Dir][FileName]", "Text", "a b.txt", "edit /in/a b.txt"},
    {"copy [dir][FILENAME] /out", "Text", "a b.txt", "copy /in/a b.txt /out"},
    {"[NAME]-[name]-[nAmE]", "Text", "a", "Text-Text-Text"},
    // One step feeds the next: a name holding "[Dir]" is expanded by the third step.
    {"echo [Name]", "[Dir]", "a", "echo /in/"},
    {"echo [Name]", "[FileName]", "a.txt", "echo a.txt"},
    // ...but a file name is inserted after the "[Name]" step.
    {"echo [FileName]", "Text", "x[Name].txt", "echo x[Name].txt"},
    {"echo [FileName]", "Text", "x[Dir].txt", "echo x/in/.txt"},
    // One left-to-right pass: an inserted value is not searched again by its own macro.
    {"[Name][Name]", "[Name]", "a", "[Name][Name]"},
    {"[FileName]", "Text", "[FileName]", "[FileName]"},
    // Overlapping or broken macros.
    {"[[Name]]", "Text", "a", "[Text]"},
    {"[Name", "Text", "a", "[Name"},
    {"[Other] [Name]", "Text", "a", "[Other] Text"},
    // Only a to z fold: the dotted capital I (U+0130) is not an 'i'.
    {"[F\xC4\xB0leName]", "Text", "a", "[F\xC4\xB0leName]"},
    {"", "Text", "a", ""},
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
    EXPECT_EQ(ExpandCommand("echo [Time]", "Text", "a", "/in/", morning), "echo 03/07/24 09:05:03");
    EXPECT_EQ(ExpandCommand("echo [time]", "Text", "a", "/in/", midnight), "echo 03/07/24");
    // One millisecond past midnight is not midnight.
    EXPECT_EQ(UserDateTimeText(EncodeDateTime(2024, 3, 7, 0, 0, 0, 1)), "03/07/24 00:00:00");
    // "[Time]" inside a file name is expanded; the time text itself is not searched.
    EXPECT_EQ(ExpandCommand("echo [FileName]", "Text", "x[Time]", "/in/", morning),
              "echo x03/07/24 09:05:03");
    // A locale the machine does not have falls back to the C formats.
    ASSERT_EQ(setenv("LC_ALL", "xx_NOWHERE.UTF-8", 1), 0);
    EXPECT_EQ(UserDateTimeText(morning), "03/07/24 09:05:03");
    unsetenv("LC_ALL");
}

} // namespace
