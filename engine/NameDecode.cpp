#include "NameDecode.h"

#include "Text.h"

std::string DecodeName(const unsigned char* Bytes, std::size_t UnitCount, TCodePage CodePage)
{
    auto unitAt = [&](std::size_t k) {
        return char32_t(Bytes[2 * k] | (Bytes[2 * k + 1] << 8));
    };
    std::string out;
    out.reserve(UnitCount);
    for (std::size_t k = 0; k < UnitCount; ++k) {
        char32_t cp = unitAt(k);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (k + 1 < UnitCount) {
                const char32_t low = unitAt(k + 1);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    ++k;
                } else {
                    continue; // lone high surrogate
                }
            } else {
                continue;
            }
        } else if (cp >= 0xDC80 && cp <= 0xDCFF) {
            // The change source's stand-in for a byte that is not part of
            // valid UTF-8: the byte itself again, so the name stays the file's.
            out += char(cp - 0xDC00);
            continue;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            continue; // lone low surrogate that stands for no byte
        }
        if (CodePage == TCodePage::Cp1251) {
            const int b = UnicodeToCp1251(cp);
            if (b < 0) continue;
            out += char(b);
        } else {
            Utf8Append(out, cp);
        }
    }
    return out;
}
