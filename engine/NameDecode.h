#pragma once
// Decoding of the UTF-16 names of change records into the program's strings.
#include <cstddef>
#include <string>

enum class TCodePage { Utf8, Cp1251 };

// Converts UnitCount UTF-16 code units (little-endian, read from Bytes, which
// need not be aligned) into CodePage. A lone surrogate U+DC80..U+DCFF becomes
// the byte 0x80..0xFF again: the change source makes one of every byte of a
// name that is not valid UTF-8, and the name must stay byte for byte the
// file's (NamePiece, the source's own way back). Other units that the code
// page cannot represent are dropped: other lone surrogates and, for
// Windows-1251, every character outside it. Every character or byte comes from
// at least one unit, so the result never holds more than UnitCount
// characters: a limit by characters that never cuts a multi-byte UTF-8 name
// (a cut by bytes would).
// The program's own strings are UTF-8; Windows-1251 yields 1251 bytes.
std::string DecodeName(const unsigned char* Bytes, std::size_t UnitCount, TCodePage CodePage);
