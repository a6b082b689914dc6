#pragma once
// Text helpers shared by every layer. All strings of the program are UTF-8,
// whatever the process locale says; Windows-1251 appears only as the code page
// of settings files written by the original Windows program and of the list
// control's "is this an upper-case letter" test.
#include <cstddef>
#include <string>
#include <string_view>

// Reads one code point of UTF-8 at Pos and advances Pos past it. A byte that
// does not start a valid, shortest-form sequence yields false, Cp = that byte,
// and Pos advanced by one, so a walk over bad input always makes progress.
bool Utf8Next(std::string_view S, std::size_t& Pos, char32_t& Cp);
void Utf8Append(std::string& S, char32_t Cp);
bool IsValidUtf8(std::string_view S);
// Number of code points (a bad byte counts as one).
std::size_t Utf8Length(std::string_view S);
// The first N code points of S (bad bytes count as one each and are kept).
std::string Utf8Prefix(std::string_view S, std::size_t N);

// Windows-1251: the byte for a code point, or -1 when the code page has none.
int UnicodeToCp1251(char32_t Cp);
char32_t Cp1251ToUnicode(unsigned char B);
std::string Cp1251ToUtf8(std::string_view S);

// Unicode simple case folding to upper case (Cyrillic included), the same in a
// C or POSIX locale as anywhere else.
char32_t UpperCase(char32_t Cp);
// S with every code point upper-cased; bad bytes kept as they are.
std::string UpperUtf8(std::string_view S);
// Case-insensitive equality by UpperCase, code point by code point.
bool SameTextUnicode(std::string_view A, std::string_view B);

// A folder's path as the start of the paths below it: Dir ending in '/',
// which is added when it has none (so "" becomes "/").
std::string WithTrailingSlash(const std::string& Dir);

// ASCII-only folding: a to z and A to Z, every other byte unchanged.
inline char AsciiUpper(char C)
{
    return (C >= 'a' && C <= 'z') ? char(C - 'a' + 'A') : C;
}
bool SameTextAscii(std::string_view A, std::string_view B);
