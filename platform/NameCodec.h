#pragma once
// File names between the kernel's bytes and the UTF-16 of change records. A
// name on Linux is any bytes but NUL and '/'; a record holds UTF-16. Each byte
// that is not part of valid UTF-8 travels as the lone surrogate U+DC00 + byte,
// and a byte below 0x80 is always valid, so the stand-ins are U+DC80..U+DCFF:
// the way back makes each that byte again, and the name stays the file's,
// byte for byte, however it was spelt.
#include <cstddef>
#include <string>
#include <string_view>

// A file name's bytes as UTF-16. UTF-8 is decoded; each byte that is not part
// of valid UTF-8 becomes the lone surrogate U+DC00 + byte, so every name
// arrives, and different bad names stay different.
std::u16string NameToUtf16(std::string_view Bytes);

// One step of the way back from UTF-16: what the units at one place stand for.
struct TNamePiece {
    enum TKind { npChar, npByte, npNone };
    TKind Kind;
    char32_t Value;    // npChar: the character; npByte: the byte
    std::size_t Units; // taken: 2 for a surrogate pair, else 1
};

// The piece that starts with Unit, Next being the unit after it (0 at the
// end): a character (a surrogate pair is one), the byte that a stand-in
// U+DC80..U+DCFF is for, or nothing for any other lone surrogate, which no
// name's byte became.
inline TNamePiece NamePiece(char16_t Unit, char16_t Next)
{
    if (Unit >= 0xD800 && Unit <= 0xDBFF) {
        if (Next >= 0xDC00 && Next <= 0xDFFF)
            return {TNamePiece::npChar, 0x10000 + ((char32_t(Unit) - 0xD800) << 10) + (char32_t(Next) - 0xDC00), 2};
        return {TNamePiece::npNone, 0, 1};
    }
    if (Unit >= 0xDC80 && Unit <= 0xDCFF) return {TNamePiece::npByte, char32_t(Unit) - 0xDC00, 1};
    if (Unit >= 0xDC00 && Unit <= 0xDFFF) return {TNamePiece::npNone, 0, 1};
    return {TNamePiece::npChar, Unit, 1};
}

// The bytes NameToUtf16 was given for Name: its characters as UTF-8, each
// stand-in its byte again.
std::string NameToBytes(std::u16string_view Name);
