#include "ChangeRecord.h"

namespace {

void PutU32(unsigned char* P, std::uint32_t V)
{
    P[0] = static_cast<unsigned char>(V);
    P[1] = static_cast<unsigned char>(V >> 8);
    P[2] = static_cast<unsigned char>(V >> 16);
    P[3] = static_cast<unsigned char>(V >> 24);
}

} // namespace

bool TRecordWriter::Add(std::uint32_t Action, const std::u16string& Name)
{
    const std::size_t start = FCount == 0 ? 0 : (FEnd + 3) & ~std::size_t(3);
    const std::size_t need = NotifyHeaderBytes + 2 * Name.size();
    if (start > FSize || need > FSize - start) return false;
    if (FCount > 0) PutU32(FBuffer + FLast, static_cast<std::uint32_t>(start - FLast));
    unsigned char* p = FBuffer + start;
    PutU32(p, 0);
    PutU32(p + 4, Action);
    PutU32(p + 8, static_cast<std::uint32_t>(2 * Name.size()));
    for (std::size_t i = 0; i < Name.size(); ++i) {
        p[12 + 2 * i] = static_cast<unsigned char>(Name[i]);
        p[13 + 2 * i] = static_cast<unsigned char>(Name[i] >> 8);
    }
    FLast = start;
    FEnd = start + need;
    ++FCount;
    return true;
}
