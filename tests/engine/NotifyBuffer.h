#pragma once
// Hand-built FILE_NOTIFY_INFORMATION chains for the change-record tests.
#include "wfsU.h"

#include <cstdint>
#include <string>
#include <vector>

struct TRecord {
    std::uint32_t Action;
    std::u16string Name;
};

// UTF-8 to UTF-16 (test names are valid UTF-8).
std::u16string U16(const std::string& Utf8);

// Clears W's buffer and packs Records into it as the system does: each on a
// 4-byte boundary, the last with NextEntryOffset 0. The records must fit.
void FillBuffer(TWFS& W, const std::vector<TRecord>& Records);
// Writes one record header and name at Offset (no alignment, no bounds beyond
// the buffer's own); for building odd chains by hand.
void PutRecord(TWFS& W, std::size_t Offset, std::uint32_t Next, std::uint32_t Action, const std::u16string& Name,
               std::uint32_t NameBytes);
