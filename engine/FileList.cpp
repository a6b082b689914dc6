#include "FileList.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <new>

namespace {
// The table grows past three quarters full, so that a probe for a name not
// listed (every new file's) stays short, and shrinks below an eighth.
constexpr std::size_t MinSlots = 8;
bool TooFull(std::size_t Count, std::size_t Slots)
{
    return Count > Slots / 4 * 3;
}
bool TooEmpty(std::size_t Count, std::size_t Slots)
{
    return Slots > MinSlots && Count < Slots / 8;
}
} // namespace

TFileList::TNode* TFileList::NewNode(std::string_view Name, int Value, std::uint32_t Order)
{
    // One block: the struct, whose last member holds the name's first bytes,
    // and the rest of the name right after it.
    const std::size_t bytes = std::max(sizeof(TNode), offsetof(TNode, Bytes) + Name.size());
    void* block = ::operator new(bytes);
    TNode* node = new (block) TNode{nullptr, nullptr, Order, std::uint32_t(Name.size()), Value, {}};
    if (!Name.empty()) std::memcpy(static_cast<char*>(block) + offsetof(TNode, Bytes), Name.data(), Name.size());
    return node;
}

void TFileList::FreeNode(TNode* Node)
{
    ::operator delete(static_cast<void*>(Node));
}

std::size_t TFileList::Hash(std::string_view Name)
{
    return std::hash<std::string_view>{}(Name);
}

TFileList::const_iterator TFileList::Find(std::string_view Name) const
{
    if (FCount == 0) return end();
    const std::size_t hash = Hash(Name);
    const std::uint8_t tag = Tag(hash);
    // Every entry of the name lies between its home slot and the next empty
    // one; the first in the list is the one with the lowest position number.
    TNode* first = nullptr;
    for (std::size_t i = hash & FMask; FTags[i] != 0; i = (i + 1) & FMask) {
        TNode* n = FSlots[i];
        if (FTags[i] == tag && n->Name() == Name && (!first || n->Order < first->Order)) first = n;
    }
    return {this, first};
}

void TFileList::Append(std::string_view Name, int Value)
{
    TNode* node = NewNode(Name, Value, NextOrder());
    LinkAfter(FTail, node);
    Index(node);
}

void TFileList::Delete(const_iterator Pos)
{
    TNode* node = Pos.FNode;
    Unindex(node);
    Unlink(node);
    FreeNode(node);
    if (TooEmpty(FCount, FMask + 1)) Resize(std::max(MinSlots, (FMask + 1) / 4));
}

void TFileList::Rename(const_iterator Pos, std::string_view NewName, int Value)
{
    TNode* old = Pos.FNode;
    TNode* node = NewNode(NewName, Value, old->Order);
    TNode* prev = old->Prev;
    Unindex(old);
    Unlink(old);
    FreeNode(old);
    LinkAfter(prev, node);
    Index(node);
}

void TFileList::Clear()
{
    for (TNode* n = FHead; n;) {
        TNode* next = n->Next;
        FreeNode(n);
        n = next;
    }
    FHead = FTail = nullptr;
    FCount = 0;
    FMask = 0;
    FSlots.reset();
    FTags.reset();
}

void TFileList::AppendNamesOf(const TFileList& Other)
{
    // Counted first: with Other == *this the list grows while it is walked.
    const TNode* n = Other.FHead;
    for (std::size_t left = Other.FCount; left > 0; --left, n = n->Next) Append(n->Name(), 0);
}

std::vector<std::string> TFileList::Names() const
{
    std::vector<std::string> out;
    out.reserve(FCount);
    for (const TNode* n = FHead; n; n = n->Next) out.emplace_back(n->Name());
    return out;
}

void TFileList::LinkAfter(TNode* Prev, TNode* Node)
{
    Node->Prev = Prev;
    Node->Next = Prev ? Prev->Next : FHead;
    (Node->Next ? Node->Next->Prev : FTail) = Node;
    (Prev ? Prev->Next : FHead) = Node;
    ++FCount;
}

void TFileList::Unlink(TNode* Node)
{
    (Node->Prev ? Node->Prev->Next : FHead) = Node->Next;
    (Node->Next ? Node->Next->Prev : FTail) = Node->Prev;
    --FCount;
}

// Called once Node is linked: FCount counts it.
void TFileList::Index(TNode* Node)
{
    if (FMask == 0 || TooFull(FCount, FMask + 1)) {
        // Resize walks the list, which already holds Node: it is placed there.
        Resize(FMask == 0 ? MinSlots : 2 * (FMask + 1));
        return;
    }
    const std::size_t hash = Hash(Node->Name());
    std::size_t i = hash & FMask;
    while (FTags[i] != 0) i = (i + 1) & FMask;
    FSlots[i] = Node;
    FTags[i] = Tag(hash);
}

void TFileList::Unindex(const TNode* Node)
{
    std::size_t hole = Hash(Node->Name()) & FMask;
    while (FSlots[hole] != Node) hole = (hole + 1) & FMask;
    // Close the gap: each later entry of the run that may stand in the hole
    // (its home slot is not between the hole and itself) moves back into it,
    // so that no probe meets an empty slot before the entry it looks for.
    for (std::size_t j = (hole + 1) & FMask; FTags[j] != 0; j = (j + 1) & FMask) {
        const std::size_t home = Hash(FSlots[j]->Name()) & FMask;
        if (((j - home) & FMask) < ((j - hole) & FMask)) continue;
        FSlots[hole] = FSlots[j];
        FTags[hole] = FTags[j];
        hole = j;
    }
    FSlots[hole] = nullptr;
    FTags[hole] = 0;
}

void TFileList::Resize(std::size_t Slots)
{
    FSlots = std::make_unique<TNode*[]>(Slots);
    FTags = std::make_unique<std::uint8_t[]>(Slots);
    FMask = Slots - 1;
    for (TNode* n = FHead; n; n = n->Next) {
        const std::size_t hash = Hash(n->Name());
        std::size_t i = hash & FMask;
        while (FTags[i] != 0) i = (i + 1) & FMask;
        FSlots[i] = n;
        FTags[i] = Tag(hash);
    }
}

std::uint32_t TFileList::NextOrder()
{
    // Four thousand million appends in one list's life wrap the numbers:
    // renumbered in list order first, they go on from the count.
    if (FNextOrder == std::numeric_limits<std::uint32_t>::max()) {
        std::uint32_t order = 0;
        for (TNode* n = FHead; n; n = n->Next) n->Order = order++;
        FNextOrder = order;
    }
    return FNextOrder++;
}
