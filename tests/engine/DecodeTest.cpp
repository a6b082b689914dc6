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
        {u"отчёт.txt", "отчёт.txt"}, // 9 units, 14 bytes: a cut by bytes would lose the end
        {u"a中b.txt", "a中b.txt"},
        {u"\U0001F600.png", "\xF0\x9F\x98\x80.png"}, // a surrogate pair is one character
        {u"a\xDC80"
         u"b.txt",
         "a\x80"
         "b.txt"}, // the change source's stand-in for a bad byte
        {u"\xDCFF\xDC80", "\xff\x80"},
        {u"a\xDC7F"
         u"b",
         "ab"}, // stands for no byte: a byte below 0x80 is always valid
        {u"a\xD800"
         u"b.txt",
         "ab.txt"},          // high surrogate without its low half
        {u"ab\xD83D", "ab"}, // high surrogate as the last unit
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
        {u"a\xDC80"
         u"b",
         "a\x80"
         "b"},
        {u"\x20AC", "\x88"}, // the euro sign has a place in 1251
        {u"中文", ""},
    };
    for (const auto& [units, expected] : cases) EXPECT_EQ(Decode(units, TCodePage::Cp1251), expected);
}

// From the kernel's bytes to the change record and back: every name, valid
// UTF-8 or not, comes back byte for byte.
TEST(DecodeName, EveryNameSurvivesTheChangeSourceByteForByte)
{
    const std::string names[] = {
        "re\xffport.txt", "..\xff",           "\xff",          "\x80",
        "caf\xe9.txt",    "\xc0\xaf",         "\xed\xa0\x80",  "\xe2\x82",
        "\xe2\x82\xac",   "\xf4\x90\x80\x80", "a\xf0\x9f\x98", "\xf0\x9f\x98\x80",
        "re\"port.txt",   "x[Dir]y.txt",      "Отчёт.txt",     "\xd0\xd0\xd0",
    };
    for (const std::string& name : names) {
        const std::u16string units = NameToUtf16(name);
        std::string bytes;
        for (char16_t u : units) {
            bytes += char(u & 0xFF);
            bytes += char(u >> 8);
        }
        EXPECT_EQ(DecodeName(reinterpret_cast<const unsigned char*>(bytes.data()), units.size(), TCodePage::Utf8),
                  name);
    }
}

} // namespace
