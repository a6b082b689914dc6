#include "TreeNames.h"

#include <algorithm>

int TTreeNames::Add(int Parent, std::string_view Name, int Wd)
{
    const TNode node{Parent, Wd, static_cast<std::uint32_t>(FNames.size()), static_cast<std::uint32_t>(Name.size())};
    FNames.append(Name);
    if (FFree.empty()) {
        FNodes.push_back(node);
        return static_cast<int>(FNodes.size() - 1);
    }
    const int index = FFree.back();
    FFree.pop_back();
    FNodes[index] = node;
    return index;
}

void TTreeNames::Remove(int Node)
{
    TNode& node = FNodes[Node];
    if (node.Wd == Free) return;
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
    for (std::size_t i = 0; i < FNodes.size(); ++i) {
        const TNode& node = FNodes[i];
        if (node.Wd != Free && node.Parent == Parent && NameOf(node) == Name) return static_cast<int>(i);
    }
    return None;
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
    std::vector<char> in(FNodes.size(), 0); // 0: not known, 1: under, 2: not
    const auto under = [&](int Node) {
        std::vector<int> chain;
        int at = Node;
        for (; at != None && !in[at]; at = FNodes[at].Parent) {
            const TNode& node = FNodes[at];
            if (node.Parent == Parent && NameOf(node) == Name) break;
            chain.push_back(at);
        }
        const char got = at == None ? 2 : in[at] ? in[at] : 1;
        if (at != None) in[at] = got;
        for (const int c : chain) in[c] = got;
        return got == 1;
    };
    std::vector<int> nodes;
    for (std::size_t i = 0; i < FNodes.size(); ++i)
        if (FNodes[i].Wd != Free && under(static_cast<int>(i))) nodes.push_back(static_cast<int>(i));
    return nodes;
}

std::vector<int> TTreeNames::Nodes() const
{
    std::vector<int> nodes;
    for (std::size_t i = 0; i < FNodes.size(); ++i)
        if (FNodes[i].Wd != Free) nodes.push_back(static_cast<int>(i));
    return nodes;
}
