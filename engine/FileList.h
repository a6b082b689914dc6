#pragma once
// TFileList: a watcher's known files. Names with a small integer beside each,
// in insertion order, duplicates allowed. A lookup finds the first entry whose
// name equals the given one byte for byte: on Linux "Report.txt" and
// "report.txt" are two files, and the removal of one must not take the other.
//
// Lookups and deletions do not scan the list: every name's entries are also
// kept in a hash map from the name, ordered by position, so the cost of a
// change record does not grow with the number of known files.
// Main thread only, like everything that touches a watcher's lists.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <list>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

struct TFileEntry {
    std::string Name;
    int Value = 0; // the action that listed the name: 1, 5, or 0 when taken over
};

class TFileList {
    struct TNode {
        TFileEntry Entry;
        std::uint64_t Seq; // position order: grows with every append, kept on rename
    };
    using TNodes = std::list<TNode>;

public:
    // Iteration in list order over const TFileEntry.
    class const_iterator {
    public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = TFileEntry;
        using difference_type = std::ptrdiff_t;
        using pointer = const TFileEntry*;
        using reference = const TFileEntry&;
        const_iterator() = default;
        reference operator*() const { return FIt->Entry; }
        pointer operator->() const { return &FIt->Entry; }
        const_iterator& operator++()
        {
            ++FIt;
            return *this;
        }
        const_iterator operator++(int)
        {
            auto t = *this;
            ++FIt;
            return t;
        }
        const_iterator& operator--()
        {
            --FIt;
            return *this;
        }
        const_iterator operator--(int)
        {
            auto t = *this;
            --FIt;
            return t;
        }
        bool operator==(const const_iterator& O) const { return FIt == O.FIt; }
        bool operator!=(const const_iterator& O) const { return FIt != O.FIt; }

    private:
        friend class TFileList;
        explicit const_iterator(TNodes::const_iterator It) : FIt(It) {}
        TNodes::const_iterator FIt;
    };

    TFileList() = default;
    TFileList(const TFileList&) = delete;
    TFileList& operator=(const TFileList&) = delete;

    const_iterator begin() const { return const_iterator(FNodes.begin()); }
    const_iterator end() const { return const_iterator(FNodes.end()); }
    std::size_t Count() const { return FNodes.size(); }
    bool Empty() const { return FNodes.empty(); }

    // The first entry named exactly Name, or end().
    const_iterator Find(const std::string& Name) const;
    void Append(const std::string& Name, int Value);
    // Removes the entry at Pos (a valid, non-end position); the other
    // positions stay valid.
    void Delete(const_iterator Pos);
    // Gives the entry at Pos a new name and value where it stands.
    void Rename(const_iterator Pos, const std::string& NewName, int Value);
    void Clear();
    // Appends every name of Other, in its order, with the value 0.
    void AppendNamesOf(const TFileList& Other);
    std::vector<std::string> Names() const;

private:
    using TBucket = std::map<std::uint64_t, TNodes::iterator>;
    void Link(TNodes::iterator It);
    void Unlink(TNodes::iterator It);

    TNodes FNodes;
    std::unordered_map<std::string, TBucket> FIndex;
    std::uint64_t FNextSeq = 0;
};
