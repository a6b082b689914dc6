/*
 * Keeps a list of entries in step with a hash index from each name to its entries, keyed by a
 * growing sequence number. Append, Delete and Rename update the index through Link and Unlink.
 */
#include "FileList.h"

TFileList::const_iterator TFileList::Find(const std::string& Name) const
{
    const auto hit = FIndex.find(Name);
    if (hit == FIndex.end() || hit->second.empty()) return end();
    return const_iterator(hit->second.begin()->second);
}

void TFileList::Append(const std::string& Name, int Value)
{
    FNodes.push_back(TNode{TFileEntry{Name, Value}, FNextSeq++});
    Link(std::prev(FNodes.end()));
}

void TFileList::Delete(const_iterator Pos)
{
    const auto it = FNodes.erase(Pos.FIt, Pos.FIt); // the same node, as a mutable iterator
    // Unlink reads the node's name and Seq, so it must precede the erase.
    Unlink(it);
    FNodes.erase(it);
}

void TFileList::Rename(const_iterator Pos, const std::string& NewName, int Value)
{
    const auto it = FNodes.erase(Pos.FIt, Pos.FIt);
    // Must run while the old name still finds the bucket. Seq stays, so an entry with Seq 2
    // renamed to a name held by Seq 5 is now found first.
    Unlink(it);
    it->Entry.Name = NewName;
    it->Entry.Value = Value;
    Link(it);
}

void TFileList::Clear()
{
    FNodes.clear();
    FIndex.clear();
}

void TFileList::AppendNamesOf(const TFileList& Other)
{
    for (const std::string& name : Other.Names()) Append(name, 0); // safe for Other == *this
}

std::vector<std::string> TFileList::Names() const
{
    std::vector<std::string> out;
    out.reserve(FNodes.size());
    for (const TNode& n : FNodes) out.push_back(n.Entry.Name);
    return out;
}

void TFileList::Link(TNodes::iterator It)
{
    FIndex[It->Entry.Name].emplace(It->Seq, It);
}

void TFileList::Unlink(TNodes::iterator It)
{
    const auto bucket = FIndex.find(It->Entry.Name);
    bucket->second.erase(It->Seq);
    if (bucket->second.empty()) FIndex.erase(bucket);
}
