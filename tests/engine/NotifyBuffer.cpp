/*
 * Builds change-record chains byte by byte in a TWFS's buffer, so that tests can feed its decoder
 * without a folder. U16 makes the UTF-16 names, and PutRecord lays one header and name at an
 * offset. FillBuffer clears the buffer and calls PutRecord for each record, linking it to the next
 * by its size.
 */
#include "NotifyBuffer.h"

#include "Text.h"

#include <cstring>
#include <stdexcept>

std::u16string U16(const std::string& Utf8)
{
    std::u16string out;
    std::size_t pos = 0;
    while (pos < Utf8.size()) {
        char32_t cp;
        Utf8Next(Utf8, pos, cp);
        // Past U+FFFF a character becomes two units: U+1F600 leaves 0xF600 and gives D83D, DE00.
        if (cp >= 0x10000) {
            out += char16_t(0xD800 + ((cp - 0x10000) >> 10));
            out += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += char16_t(cp);
        }
    }
    return out;
}

static void PutU32(unsigned char* P, std::uint32_t V)
{
    for (int i = 0; i < 4; ++i) P[i] = static_cast<unsigned char>(V >> (8 * i));
}

void PutRecord(TWFS& W, std::size_t Offset, std::uint32_t Next, std::uint32_t Action, const std::u16string& Name,
               std::uint32_t NameBytes)
{
    // Checked before anything is written. NameBytes is not checked, so a test can claim a false
    // length.
    if (Offset + NotifyRecord::FileName + 2 * Name.size() > TWFS::BufferSize)
        throw std::length_error("record does not fit the buffer");
    unsigned char* r = W.Buffer() + Offset;
    PutU32(r + NotifyRecord::NextEntryOffset, Next);
    PutU32(r + NotifyRecord::Action, Action);
    PutU32(r + NotifyRecord::FileNameLength, NameBytes);
    for (std::size_t i = 0; i < Name.size(); ++i) {
        r[NotifyRecord::FileName + 2 * i] = static_cast<unsigned char>(Name[i] & 0xFF);
        r[NotifyRecord::FileName + 2 * i + 1] = static_cast<unsigned char>(Name[i] >> 8);
    }
}

void FillBuffer(TWFS& W, const std::vector<TRecord>& Records)
{
    std::memset(W.Buffer(), 0, TWFS::BufferSize);
    std::size_t offset = 0;
    for (std::size_t i = 0; i < Records.size(); ++i) {
        // Rounded up to a multiple of 4: "a.txt" takes 12 + 10 = 22 bytes and so 24.
        const std::size_t size = (NotifyRecord::FileName + 2 * Records[i].Name.size() + 3) & ~std::size_t(3);
        const bool last = i + 1 == Records.size();
        PutRecord(W, offset, last ? 0 : std::uint32_t(size), Records[i].Action, Records[i].Name,
                  std::uint32_t(2 * Records[i].Name.size()));
        offset += size;
    }
}
