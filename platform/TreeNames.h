#pragma once
// The folders of one watched tree, each stored once as its name and the
// index of its parent, with the kernel watch that reports it. A tree of
// many thousand folders would otherwise keep its whole path per folder;
// a path is rebuilt when it is needed (a change routed, a folder walked).
// A folder is found by its parent and name through an index, and what is
// below it through its children's list, so that a burst of folders made or
// deleted in a big tree costs each event the depth of its folder, not the
// size of the tree. Not thread-safe: the owner's lock guards it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TTreeNames {
public:
    static constexpr int None = -1;
    static constexpr int Unwatched = -2;

    // Adds the folder Name in Parent (None: the top folder, named "")
    // watched by Wd; its index, kept until it is removed.
    int Add(int Parent, std::string_view Name, int Wd);
    // Removes one folder; those below it stay until removed too, which must
    // happen before another folder is added.
    void Remove(int Node);
    // The watch of Node ended; it stays, with no watch, for the names of
    // those below it until its parent drops it.
    void Unwatch(int Node) { FNodes[Node].Wd = Unwatched; }
    // The path of Node below the top: "" for the top, else ending in '/'.
    std::string Below(int Node) const;
    // Node's watch descriptor, Unwatched once its watch ended.
    int Wd(int Node) const { return FNodes[Node].Wd; }
    // The folder named Name in Parent, or None; of two copies of one name
    // (the one whose watch ended and the one walked since), a watched one.
    int Child(int Parent, std::string_view Name) const;
    // The folder at the path Below (as Below returns it), or None.
    int Find(std::string_view Below) const;
    // Every folder named Name in Parent and every folder below one.
    std::vector<int> Under(int Parent, std::string_view Name) const;
    // The folders held, by index.
    std::vector<int> Nodes() const;

private:
    struct TNode {
        int Parent;
        int Wd; // Free, Unwatched or the descriptor
        std::uint32_t At;
        std::uint32_t Size;
        // The list of the folders in Parent; None ends it.
        int First; // the first folder in this one
        int Next;
        int Prev;
    };
    static constexpr int Free = -1;
    std::string_view NameOf(const TNode& Node) const { return std::string_view(FNames).substr(Node.At, Node.Size); }
    void Compact();
    // The index: open addressing with linear probing, a power of two of
    // slots, at most half of them used; a slot holds a node or Empty.
    static constexpr int Empty = -1;
    std::size_t Home(int Parent, std::string_view Name) const;
    void Index(int Node);
    void Unindex(int Node);
    void Grow();

    std::vector<TNode> FNodes;
    std::vector<int> FIndex;
    std::size_t FIndexed = 0;
    std::vector<int> FFree;
    // Every name, one after the other; removed names stay until they
    // outweigh the rest.
    std::string FNames;
    std::size_t FDead = 0;
};
