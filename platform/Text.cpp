/*
 * Decodes and encodes UTF-8, converts to and from Windows-1251, and compares or upper-cases text
 * without regard to the process locale. The walks over UTF-8 text all rest on one decoder, which
 * consumes at least one byte per call, so their loops end on malformed input too. Upper-casing
 * decodes a code point, maps it through a locale object created on first use, and encodes it
 * again. That locale object is the only state kept between calls.
 */
#include "Text.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

// Pos must be below S.size(), since the lead byte is read unchecked. Example: D0 96 gives 0x10
// from the lead byte, then (0x10 << 6) | 0x16 = 0x416, and Pos moves by two.
bool Utf8Next(std::string_view S, std::size_t& Pos, char32_t& Cp)
{
    const auto b0 = static_cast<unsigned char>(S[Pos]);
    auto bad = [&] {
        Cp = b0;
        ++Pos;
        return false;
    };
    if (b0 < 0x80) {
        Cp = b0;
        ++Pos;
        return true;
    }
    std::size_t len;
    char32_t cp;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
    } else return bad();
    // A sequence cut off by the end of S is bad, and is caught before any byte past the end is
    // read.
    if (Pos + len > S.size()) return bad();
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(S[Pos + i]);
        // Pos still stands at the lead byte, so only that byte is given up: in E2 41 the E2 is bad
        // and the next call reads 'A'.
        if ((b & 0xC0) != 0x80) return bad();
        cp = (cp << 6) | (b & 0x3F);
    }
    // Indexed by sequence length, the smallest code point that needs it: C0 AF decodes to 0x2F,
    // below 0x80, and is refused as overlong. Surrogates are refused as well.
    static constexpr char32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return bad();
    Cp = cp;
    Pos += len;
    return true;
}

void Utf8Append(std::string& S, char32_t Cp)
{
    if (Cp < 0x80) {
        S += char(Cp);
    } else if (Cp < 0x800) {
        S += char(0xC0 | (Cp >> 6));
        S += char(0x80 | (Cp & 0x3F));
    } else if (Cp < 0x10000) {
        S += char(0xE0 | (Cp >> 12));
        S += char(0x80 | ((Cp >> 6) & 0x3F));
        S += char(0x80 | (Cp & 0x3F));
    } else {
        S += char(0xF0 | (Cp >> 18));
        S += char(0x80 | ((Cp >> 12) & 0x3F));
        S += char(0x80 | ((Cp >> 6) & 0x3F));
        S += char(0x80 | (Cp & 0x3F));
    }
}

bool IsValidUtf8(std::string_view S)
{
    std::size_t pos = 0;
    char32_t cp;
    while (pos < S.size())
        if (!Utf8Next(S, pos, cp)) return false;
    return true;
}

std::size_t Utf8Length(std::string_view S)
{
    std::size_t pos = 0, n = 0;
    char32_t cp;
    while (pos < S.size()) {
        // The result is ignored on purpose, as a bad byte counts too.
        Utf8Next(S, pos, cp);
        ++n;
    }
    return n;
}

std::string Utf8Prefix(std::string_view S, std::size_t N)
{
    std::size_t pos = 0;
    char32_t cp;
    for (std::size_t n = 0; n < N && pos < S.size(); ++n) Utf8Next(S, pos, cp);
    return std::string(S.substr(0, pos));
}

// Code points of the bytes 0x80..0xFF of Windows-1251; 0 marks the one byte
// (0x98) that the code page leaves undefined.
static constexpr char16_t kCp1251High[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0000, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

char32_t Cp1251ToUnicode(unsigned char B)
{
    if (B < 0x80) return B;
    if (B >= 0xC0) return char32_t(0x0410 + (B - 0xC0)); // А..я
    const char16_t u = kCp1251High[B - 0x80];
    return u ? char32_t(u) : char32_t(0xFFFD);
}

int UnicodeToCp1251(char32_t Cp)
{
    // Zero is answered here, so it never reaches the table, where it would match the mark of the
    // undefined byte.
    if (Cp < 0x80) return int(Cp);
    if (Cp >= 0x0410 && Cp <= 0x044F) return int(0xC0 + (Cp - 0x0410));
    for (int i = 0; i < 64; ++i)
        if (kCp1251High[i] == Cp) return 0x80 + i;
    return -1;
}

std::string Cp1251ToUtf8(std::string_view S)
{
    std::string out;
    out.reserve(S.size() * 2);
    for (char c : S) Utf8Append(out, Cp1251ToUnicode(static_cast<unsigned char>(c)));
    return out;
}

// glibc always ships C.UTF-8, whose LC_CTYPE knows the Unicode case mappings;
// the process's own locale may well be plain C.
static locale_t Utf8Locale()
{
    static const locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
        return l ? l : newlocale(LC_CTYPE_MASK, "C", locale_t(nullptr));
    }();
    return loc;
}

char32_t UpperCase(char32_t Cp)
{
    if (Cp < 0x80) return char32_t(AsciiUpper(char(Cp)));
    return char32_t(towupper_l(wint_t(Cp), Utf8Locale()));
}

std::string UpperUtf8(std::string_view S)
{
    std::string out;
    out.reserve(S.size());
    std::size_t pos = 0;
    while (pos < S.size()) {
        const std::size_t start = pos;
        char32_t cp;
        if (Utf8Next(S, pos, cp)) Utf8Append(out, UpperCase(cp));
        else out.append(S.substr(start, pos - start));
    }
    return out;
}

bool SameTextUnicode(std::string_view A, std::string_view B)
{
    std::size_t i = 0, j = 0;
    while (i < A.size() && j < B.size()) {
        char32_t a, b;
        const bool va = Utf8Next(A, i, a), vb = Utf8Next(B, j, b);
        // A stray byte E9 and a valid U+00E9 both yield 0xE9; only the validity flag tells them
        // apart.
        if (va != vb) return false;
        if (va ? UpperCase(a) != UpperCase(b) : a != b) return false;
    }
    // Both must be used up, or a mere prefix would count as equal.
    return i == A.size() && j == B.size();
}

bool SameTextAscii(std::string_view A, std::string_view B)
{
    if (A.size() != B.size()) return false;
    for (std::size_t i = 0; i < A.size(); ++i)
        if (AsciiUpper(A[i]) != AsciiUpper(B[i])) return false;
    return true;
}

std::string WithTrailingSlash(const std::string& Dir)
{
    return !Dir.empty() && Dir.back() == '/' ? Dir : Dir + '/';
}
