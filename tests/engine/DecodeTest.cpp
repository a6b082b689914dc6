#include "NameDecode.h"
#include "wfsU.h"

#include <gtest/gtest.h>

namespace {

std::string Decode(const std::u16string& Units, TCodePage CodePage)
{
    std::string bytes;
    for (char16_t u : Units) {
        bytes += char(u & 0xFF);
        bytes += char(u >> 8);
    }
    // One byte off: the decoder reads unaligned names.
    bytes.insert(bytes.begin(), '\x7F');
    return DecodeName(reinterpret_cast<const unsigned char*>(bytes.data()) + 1, Units.size(), CodePage);
}

TEST(DecodeName, Utf8Target)
{
    const std::pair<std::u16string, std::string> cases[] = {
        {u"a.txt", "a.txt"},
        {u"отчёт.txt", "отчёт.txt"},   // 9 units, 14 bytes: a cut by bytes would lose the end
        {u"a中b.txt", "a中b.txt"},
        {u"\U0001F600.png", "\xF0\x9F\x98\x80.png"}, // a surrogate pair is one character
        {u"a\xDC80" u"b.txt", "ab.txt"},        // the change source's stand-in for a bad byte
        {u"a\xD800" u"b.txt", "ab.txt"},        // high surrogate without its low half
        {u"ab\xD83D", "ab"},                    // high surrogate as the last unit
        {u"\xDCFF\xDC80", ""},
        {u"", ""},
    };
    for (const auto& [units, expected] : cases) EXPECT_EQ(Decode(units, TCodePage::Utf8), expected);
}

TEST(DecodeName, Cp1251Target)
{
    const std::pair<std::u16string, std::string> cases[] = {
        {u"a中b.txt", "ab.txt"},
        {u"Отчёт.txt", "\xCE\xF2\xF7\xB8\xF2.txt"},
        {u"\U0001F600x", "x"},
        {u"a\xDC80" u"b", "ab"},
        {u"\x20AC", "\x88"}, // the euro sign has a place in 1251
        {u"中文", ""},
    };
    for (const auto& [units, expected] : cases) EXPECT_EQ(Decode(units, TCodePage::Cp1251), expected);
}

TEST(CleanFileName, RemovesOnlyTheDoubleQuote)
{
    EXPECT_EQ(CleanFileName("a\"b\".txt"), "ab.txt");
    EXPECT_EQ(CleanFileName("\"\"\""), "");
    // Legal in Linux names, and removing them would name another file.
    EXPECT_EQ(CleanFileName("Meeting 10:30 <draft> *v2*?|a\\b.txt"), "Meeting 10:30 <draft> *v2*?|a\\b.txt");
    EXPECT_EQ(CleanFileName("Отчёт.txt"), "Отчёт.txt");
}

} // namespace
