/*
 * Turns UTF-16 units into bytes in one pass: NamePiece sees each unit with its successor, and the
 * resulting Kind decides what is appended.
 */
#include "NameDecode.h"

#include "NameCodec.h"
#include "Text.h"

std::string DecodeName(const unsigned char* Bytes, std::size_t UnitCount, TCodePage CodePage)
{
    // Low byte first: bytes 0x41 0x04 give 0x0441.
    auto unitAt = [&](std::size_t k) { return char16_t(Bytes[2 * k] | (Bytes[2 * k + 1] << 8)); };
    std::string out;
    out.reserve(UnitCount);
    for (std::size_t k = 0; k < UnitCount;) {
        // The last unit is paired with zero, so nothing past UnitCount is read.
        const TNamePiece piece = NamePiece(unitAt(k), k + 1 < UnitCount ? unitAt(k + 1) : u'\0');
        k += piece.Units;
        if (piece.Kind == TNamePiece::npByte) {
            // The byte itself again, so the name stays the file's.
            out += char(piece.Value);
        } else if (piece.Kind == TNamePiece::npNone) {
            continue;
        } else if (CodePage == TCodePage::Cp1251) {
            const int b = UnicodeToCp1251(piece.Value);
            if (b >= 0) out += char(b);
        } else {
            Utf8Append(out, piece.Value);
        }
    }
    return out;
}
