#pragma once
// TFileList: a watcher's known files. Names with a small integer beside each,
// in insertion order, duplicates allowed. A lookup finds the first entry whose
// name equals the given one byte for byte: on Linux "Report.txt" and
// "report.txt" are two files, and the removal of one must not take the other.
//
// A watcher may know hundreds of thousands of files, so an entry is one block
// of memory: its links in the list, its value, its position number and the
// name's bytes, held once. Lookups and deletions do not scan the list: an
// open-addressing table of those blocks, keyed by the name, finds every entry
// of a name, and the position numbers tell which of them comes first; the
// cost of a change record does not grow with the number of known files.
// Main thread only, like everything that touches a watcher's lists.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// One known file as the list shows it: Name views the bytes the list holds,
// valid while the entry stays listed.
struct TFileEntry {
    std::string_view Name;
    int Value = 0; // the action that listed the name: 1, 5, or 0 when taken over
};

class TFileList {
    // The block of one entry; the name's bytes begin at Bytes and run on past
    // the end of the struct, to the end of the block.
    struct TNode {
        TNode* Prev;
        TNode* Next;
        std::uint32_t Order; // position order: grows with every append, kept on rename
        std::uint32_t Size;  // of the name
        std::int32_t Value;
        char Bytes[4];
        std::string_view Name() const { return {Bytes, Size}; }
    };

public:
    // Iteration in list order. An entry is a view made on the spot, so a loop
    // takes it as `const TFileEntry&` or by value.
    class const_iterator {
    public:
        using iterator_concept = std::bidirectional_iterator_tag;
        using iterator_category = std::input_iterator_tag;
        using value_type = TFileEntry;
        using difference_type = std::ptrdiff_t;
        using reference = TFileEntry;
        struct pointer {
            TFileEntry Entry;
            const TFileEntry* operator->() const { return &Entry; }
        };
        const_iterator() = default;
        reference operator*() const { return {FNode->Name(), FNode->Value}; }
        pointer operator->() const { return {**this}; }
        const_iterator& operator++()
        {
            FNode = FNode->Next;
            return *this;
        }
        const_iterator operator++(int)
        {
            auto t = *this;
            ++*this;
            return t;
        }
        const_iterator& operator--()
        {
            FNode = FNode ? FNode->Prev : FList->FTail;
            return *this;
        }
        const_iterator operator--(int)
        {
            auto t = *this;
            --*this;
            return t;
        }
        bool operator==(const const_iterator& O) const { return FNode == O.FNode; }
        bool operator!=(const const_iterator& O) const { return FNode != O.FNode; }

    private:
        friend class TFileList;
        const_iterator(const TFileList* List, TNode* Node) : FList(List), FNode(Node) {}
        const TFileList* FList = nullptr;
        TNode* FNode = nullptr;
    };

    TFileList() = default;
    // Position numbers start at FirstOrder: how a test reaches their wrap.
    explicit TFileList(std::uint32_t FirstOrder) : FNextOrder(FirstOrder) {}
    TFileList(const TFileList&) = delete;
    TFileList& operator=(const TFileList&) = delete;
    ~TFileList() { Clear(); }

    const_iterator begin() const { return {this, FHead}; }
    const_iterator end() const { return {this, nullptr}; }
    std::size_t Count() const { return FCount; }
    bool Empty() const { return FCount == 0; }

    // The first entry named exactly Name, or end().
    const_iterator Find(std::string_view Name) const;
    void Append(std::string_view Name, int Value);
    // Removes the entry at Pos (a valid, non-end position); the other
    // positions stay valid.
    void Delete(const_iterator Pos);
    // Gives the entry at Pos a new name and value where it stands. Pos itself
    // is spent (the entry may move to a block that fits the new name); the
    // other positions stay valid.
    void Rename(const_iterator Pos, std::string_view NewName, int Value);
    void Clear();
    // Appends every name of Other, in its order, with the value 0.
    void AppendNamesOf(const TFileList& Other);
    std::vector<std::string> Names() const;

private:
    static TNode* NewNode(std::string_view Name, int Value, std::uint32_t Order);
    static void FreeNode(TNode* Node);
    // The table: a slot's tag is 0 when it is empty, else 0x80 and seven bits
    // of its name's hash, so that a probe looks at a block only when those match.
    static std::size_t Hash(std::string_view Name);
    static std::uint8_t Tag(std::size_t Hash) { return std::uint8_t(0x80 | (Hash >> (8 * sizeof Hash - 7))); }
    void Index(TNode* Node);
    void Unindex(const TNode* Node);
    void Resize(std::size_t Slots);
    // Links Node into the list after Prev (at the front when Prev is null).
    void LinkAfter(TNode* Prev, TNode* Node);
    void Unlink(TNode* Node);
    std::uint32_t NextOrder();

    TNode* FHead = nullptr;
    TNode* FTail = nullptr;
    std::size_t FCount = 0;
    std::uint32_t FNextOrder = 0;
    std::size_t FMask = 0; // slots - 1; no table while 0
    std::unique_ptr<TNode*[]> FSlots;
    std::unique_ptr<std::uint8_t[]> FTags;
};
