/*
 * Turns file names into UTF-16 and back, one piece per loop pass.
 */
#include "NameCodec.h"

#include "Text.h"

std::u16string NameToUtf16(std::string_view Bytes)
{
    std::u16string out;
    out.reserve(Bytes.size());
    std::size_t pos = 0;
    while (pos < Bytes.size()) {
        char32_t cp;
        if (!Utf8Next(Bytes, pos, cp)) {
            out += static_cast<char16_t>(0xDC00 + (cp & 0xFF));
        } else if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600 here, which gives the pair 0xD83D, 0xDE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string NameToBytes(std::u16string_view Name)
{
    std::string out;
    out.reserve(Name.size());
    for (std::size_t i = 0; i < Name.size();) {
        // The 0 passed at the end is no low surrogate, so a high surrogate in last place comes
        // back as npNone and adds no byte.
        const TNamePiece piece = NamePiece(Name[i], i + 1 < Name.size() ? Name[i + 1] : u'\0');
        if (piece.Kind == TNamePiece::npByte) out += static_cast<char>(piece.Value);
        else if (piece.Kind == TNamePiece::npChar) Utf8Append(out, piece.Value);
        i += piece.Units;
    }
    return out;
}
