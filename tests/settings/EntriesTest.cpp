// The entries' schema: which sections are entry sections, and what a check of
// a hand-written section finds.
#include "SettingsFixture.h"

#include "Entries.h"
#include "ProfileFile.h"

#include <optional>

namespace {

// One section name and the index it should yield. Label becomes the test's name suffix, since
// GoogleTest allows no blanks or signs there and Name holds both.
struct TSectionCase {
    const char* Label;
    const char* Name;
    // Empty for a name that is not an entry section. 64 bits wide, because 9999999999 does not fit
    // in 32.
    std::optional<std::int64_t> Index;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TSectionCase.
void PrintTo(const TSectionCase& C, std::ostream* Os)
{
    *Os << C.Name;
}

class EntrySectionNames : public ::testing::TestWithParam<TSectionCase> {};

TEST_P(EntrySectionNames, AreTheLoadsOwn)
{
    EXPECT_EQ(EntrySectionIndex(GetParam().Name), GetParam().Index) << GetParam().Name;
}

INSTANTIATE_TEST_SUITE_P(Entries, EntrySectionNames,
                         ::testing::Values(TSectionCase{"First", "Lookouts0", 0},
                                           TSectionCase{"AnyLetterCase", "lOOKOUTS12", 12},
                                           TSectionCase{"TenDigits", "Lookouts9999999999", 9999999999},
                                           TSectionCase{"ElevenDigits", "Lookouts10000000000", std::nullopt},
                                           TSectionCase{"LeadingZero", "Lookouts04", std::nullopt},
                                           TSectionCase{"NoIndex", "Lookouts", std::nullopt},
                                           TSectionCase{"Sign", "Lookouts-1", std::nullopt},
                                           TSectionCase{"Blank", "Lookouts 1", std::nullopt},
                                           TSectionCase{"Trailing", "Lookouts1x", std::nullopt},
                                           TSectionCase{"Options", "Options", std::nullopt}),
                         [](const ::testing::TestParamInfo<TSectionCase>& I) { return std::string(I.param.Label); });

TEST(Entries, TheFirstSectionOfAnIndexCountsAndTheLoadStopsAtTheLastThatExists)
{
    // Two spellings share index 2 and the earlier one is kept; "Lookouts02" has a leading zero and
    // claims no index.
    const auto sections = EntrySections({"Options", "Lookouts2", "lookouts2", "Lookouts02", "Lookouts0"});
    EXPECT_EQ(sections, (std::map<std::int64_t, std::string>{{0, "Lookouts0"}, {2, "Lookouts2"}}));
    // The stored count is capped at the last index plus one: a last index of 2 gives 3, and -1,
    // for no entries, gives 0.
    EXPECT_EQ(EntriesToRead(2000000000, 2), 3);
    EXPECT_EQ(EntriesToRead(1, 2), 1);
    EXPECT_EQ(EntriesToRead(5, -1), 0);
    EXPECT_LE(EntriesToRead(-3, 2), 0);
}

TEST(Entries, ACheckNamesMissingCutAndUnknownKeys)
{
    // 2,047 Cyrillic letters are 4,094 bytes and still whole; one more is cut.
    std::string whole;
    for (std::size_t i = 0; i < kIniValueChars; ++i) whole += "ж";
    TProfileFile file;
    // An empty nAME= still counts as missing. RunFile is one character over the limit, Ext exactly
    // at it. The second colour is not reported again, and SUBTREE is known in any letter case.
    file.Parse("[Lookouts0]\r\nnAME=\r\nExt=" + whole + "\r\nRunFile=x" + whole +
               "\r\nColour=red\r\ncolour=blue\r\nSUBTREE=1\r\nSize=2\r\n");
    IniFileName.clear();
    TEntryRecord entry;
    entry.Ext = whole;
    const TEntryCheck check = CheckEntrySection(file, "Lookouts0", entry);
    // Missing and Cut hold C strings, which would compare by address; copies compare by text.
    auto texts = [](const std::vector<const char*>& Keys) {
        return std::vector<std::string>(Keys.begin(), Keys.end());
    };
    EXPECT_EQ(texts(check.Missing), (std::vector<std::string>{"Name", "Dir"}));
    EXPECT_EQ(texts(check.Cut), (std::vector<std::string>{"RunFile"}));
    EXPECT_EQ(check.Unknown, (std::vector<std::string>{"Colour", "Size"}));
    // Ext alone is not enough; with Name and Dir set too, the entry is complete even though
    // RunFile was never assigned.
    EXPECT_FALSE(IsCompleteEntry(entry));
    entry.Name = "n";
    entry.Dir = "/d/";
    EXPECT_TRUE(IsCompleteEntry(entry));
}

} // namespace
