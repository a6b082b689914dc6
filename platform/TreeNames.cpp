#include "TreeNames.h"

#include <algorithm>
#include <functional>

int TTreeNames::Add(int Parent, std::string_view Name, int Wd)
{
    // Grown before the new folder is in place: the index is rebuilt from
    // the folders held, and the new one is indexed after.
    if ((FIndexed + 1) * 2 > FIndex.size()) Grow();
    const TNode node{Parent,
                     Wd,
                     static_cast<std::uint32_t>(FNames.size()),
                     static_cast<std::uint32_t>(Name.size()),
                     None,
                     Parent == None ? None : FNodes[Parent].First,
                     None};
    FNames.append(Name);
    int index;
    if (FFree.empty()) {
        index = static_cast<int>(FNodes.size());
        FNodes.push_back(node);
    } else {
        index = FFree.back();
        FFree.pop_back();
        FNodes[index] = node;
    }
    if (Parent != None) {
        if (node.Next != None) FNodes[node.Next].Prev = index;
        FNodes[Parent].First = index;
    }
    Index(index);
    return index;
}

void TTreeNames::Remove(int Node)
{
    TNode& node = FNodes[Node];
    if (node.Wd == Free) return;
    Unindex(Node);
    // A parent removed first has no list left to keep.
    if (node.Prev != None) FNodes[node.Prev].Next = node.Next;
    else if (node.Parent != None && FNodes[node.Parent].First == Node) FNodes[node.Parent].First = node.Next;
    if (node.Next != None) FNodes[node.Next].Prev = node.Prev;
    node.Wd = Free;
    FDead += node.Size;
    FFree.push_back(Node);
    if (FDead > 4096 && FDead > FNames.size() / 2) Compact();
}

void TTreeNames::Compact()
{
    std::string names;
    names.reserve(FNames.size() - FDead);
    for (TNode& node : FNodes) {
        if (node.Wd == Free) {
            node.Size = 0;
            node.At = 0;
            continue;
        }
        const std::string_view name = NameOf(node);
        node.At = static_cast<std::uint32_t>(names.size());
        names.append(name);
    }
    FNames = std::move(names);
    FDead = 0;
}

std::size_t TTreeNames::Home(int Parent, std::string_view Name) const
{
    const std::size_t mixed = std::hash<std::string_view>{}(Name) ^
                              (static_cast<std::size_t>(Parent + 2) * 0x9e3779b97f4a7c15ull);
    return mixed & (FIndex.size() - 1);
}

void TTreeNames::Index(int Node)
{
    const std::size_t mask = FIndex.size() - 1;
    std::size_t at = Home(FNodes[Node].Parent, NameOf(FNodes[Node]));
    while (FIndex[at] != Empty) at = (at + 1) & mask;
    FIndex[at] = Node;
    ++FIndexed;
}

void TTreeNames::Unindex(int Node)
{
    const std::size_t mask = FIndex.size() - 1;
    std::size_t hole = Home(FNodes[Node].Parent, NameOf(FNodes[Node]));
    while (FIndex[hole] != Node) hole = (hole + 1) & mask;
    // Those after the hole in its run move back into it unless their home
    // lies after the hole: every folder stays reachable from its home.
    for (std::size_t at = (hole + 1) & mask; FIndex[at] != Empty; at = (at + 1) & mask) {
        const TNode& moved = FNodes[FIndex[at]];
        const std::size_t home = Home(moved.Parent, NameOf(moved));
        const bool stays = hole <= at ? hole < home && home <= at : hole < home || home <= at;
        if (stays) continue;
        FIndex[hole] = FIndex[at];
        hole = at;
    }
    FIndex[hole] = Empty;
    --FIndexed;
}

void TTreeNames::Grow()
{
    FIndex.assign(std::max<std::size_t>(16, FIndex.size() * 2), Empty);
    FIndexed = 0;
    for (std::size_t i = 0; i < FNodes.size(); ++i)
        if (FNodes[i].Wd != Free) Index(static_cast<int>(i));
}

std::string TTreeNames::Below(int Node) const
{
    std::vector<int> chain;
    for (int at = Node; at != None && FNodes[at].Parent != None; at = FNodes[at].Parent) chain.push_back(at);
    std::string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        path.append(NameOf(FNodes[*it]));
        path += '/';
    }
    return path;
}

int TTreeNames::Child(int Parent, std::string_view Name) const
{
    if (FIndex.empty()) return None;
    const std::size_t mask = FIndex.size() - 1;
    int found = None;
    for (std::size_t at = Home(Parent, Name); FIndex[at] != Empty; at = (at + 1) & mask) {
        const TNode& node = FNodes[FIndex[at]];
        if (node.Parent != Parent || NameOf(node) != Name) continue;
        if (node.Wd != Unwatched) return FIndex[at];
        found = FIndex[at];
    }
    return found;
}

int TTreeNames::Find(std::string_view Below) const
{
    int at = Child(None, std::string_view());
    for (std::size_t pos = 0; at != None && pos < Below.size();) {
        const std::size_t end = Below.find('/', pos);
        if (end == std::string_view::npos) return None;
        at = Child(at, Below.substr(pos, end - pos));
        pos = end + 1;
    }
    return at;
}

std::vector<int> TTreeNames::Under(int Parent, std::string_view Name) const
{
    // A folder seen twice under one name (its watch ended, then it was
    // walked again) is dropped with every copy.
    std::vector<int> nodes;
    if (FIndex.empty()) return nodes;
    const std::size_t mask = FIndex.size() - 1;
    for (std::size_t at = Home(Parent, Name); FIndex[at] != Empty; at = (at + 1) & mask) {
        const TNode& node = FNodes[FIndex[at]];
        if (node.Parent == Parent && NameOf(node) == Name) nodes.push_back(FIndex[at]);
    }
    for (std::size_t i = 0; i < nodes.size(); ++i)
        for (int child = FNodes[nodes[i]].First; child != None; child = FNodes[child].Next) nodes.push_back(child);
    return nodes;
}

std::vector<int> TTreeNames::Nodes() const
{
    std::vector<int> nodes;
    for (std::size_t i = 0; i < FNodes.size(); ++i)
        if (FNodes[i].Wd != Free) nodes.push_back(static_cast<int>(i));
    return nodes;
}
