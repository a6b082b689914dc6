// The inotify source's table of kernel watches: which ports and waits each
// watch serves, and what it asks the kernel for.
#include "InotifySource.h"

#include <algorithm>
#include <string>
#include <sys/inotify.h>

namespace {

// What every kernel watch asks for: file names appearing, disappearing and
// renamed (a creation time cannot be set on Linux, so nothing maps to action
// 3), and the folder itself going away.
constexpr std::uint32_t WatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                    IN_MOVE_SELF | IN_ONLYDIR;

// The events a kernel watch asks for on behalf of an entry with Flags: the
// same for its folder and for every folder of its tree, and for the watch on
// a missing folder's ancestor (default flags).
std::uint32_t MaskFor(const TWatchFlags& Flags)
{
    return WatchMask | (Flags.WaitWritten ? IN_CLOSE_WRITE : 0);
}

} // namespace

int TInotifySource::AddWatch(const std::string& Path, const TWatchFlags& Flags, int Fd)
{
    // The descriptor's link in /proc leads to the very folder it opened,
    // where a path could lead through a link put in its place since.
    const std::string via = Fd >= 0 ? "/proc/self/fd/" + std::to_string(Fd) : Path;
    // Added to what the watch asks for already: one folder may be the folder
    // of several ports, and of a wait, and one of them may need closes.
    const int wd = inotify_add_watch(FFd, via.c_str(), MaskFor(Flags) | IN_MASK_ADD);
    if (wd >= 0) {
        // A folder of a tree has its path in the tree's names already.
        TKernelWatch& watch = FWatches[wd];
        if (Fd < 0 && watch.Path.empty()) watch.Path = Path;
    }
    return wd;
}

void TInotifySource::LowerMask(int Wd)
{
    const auto it = FWatches.find(Wd);
    if (it == FWatches.end()) return;
    std::string path = it->second.Path;
    for (const TLink& link : it->second.Links) {
        if (!path.empty()) break;
        const auto tree = FTrees.find(link.Port.get());
        if (tree != FTrees.end()) path = tree->second.Top + tree->second.Dirs.Below(link.Node);
    }
    if (path.empty()) return;
    // Adding the path again replaces the watch's mask. Should the path name
    // another folder by now (this one moved away, its loss not read yet), the
    // kernel answers with that folder's watch: one of ours, given back what
    // it needs, or a new one that nobody asked for.
    const int got = inotify_add_watch(FFd, path.c_str(), MaskFor({}));
    if (got < 0 || got == Wd) return;
    const auto other = FWatches.find(got);
    if (other == FWatches.end()) {
        inotify_rm_watch(FFd, got);
        return;
    }
    const auto& links = other->second.Links;
    if (std::any_of(links.begin(), links.end(), [](const TLink& L) { return L.Port->FWaitWritten; }))
        inotify_add_watch(FFd, path.c_str(), MaskFor({false, true}));
}

void TInotifySource::DropIfUnused(int Wd)
{
    const auto it = FWatches.find(Wd);
    if (it == FWatches.end() || !it->second.Links.empty() || !it->second.Awaits.empty()) return;
    // The IN_IGNORED this causes finds no entry and goes nowhere; a later
    // open of the same folder gets a new descriptor.
    inotify_rm_watch(FFd, Wd);
    FWatches.erase(it);
}

void TInotifySource::Unlink(int Wd, const TChangePort* Port)
{
    const auto it = FWatches.find(Wd);
    if (it == FWatches.end()) return;
    auto& links = it->second.Links;
    links.erase(std::remove_if(links.begin(), links.end(), [&](const TLink& L) { return L.Port.get() == Port; }),
                links.end());
    const bool used = !links.empty() || !it->second.Awaits.empty();
    if (used && Port->FWaitWritten &&
        std::none_of(links.begin(), links.end(), [](const TLink& L) { return L.Port->FWaitWritten; }))
        LowerMask(Wd);
    DropIfUnused(Wd);
}

void TInotifySource::DropPort(const TChangePort* Port, int Wd)
{
    const auto tree = FTrees.find(Port);
    if (tree == FTrees.end()) {
        if (Wd >= 0) Unlink(Wd, Port);
        return;
    }
    const TTreeNames dirs = std::move(tree->second.Dirs);
    FTrees.erase(tree);
    for (const int node : dirs.Nodes())
        if (dirs.Wd(node) >= 0) Unlink(dirs.Wd(node), Port);
}

int TInotifySource::NodeOf(int Wd, const TChangePort* Port) const
{
    const auto it = FWatches.find(Wd);
    if (it == FWatches.end()) return TTreeNames::None;
    for (const TLink& link : it->second.Links)
        if (link.Port.get() == Port) return link.Node;
    return TTreeNames::None;
}

int TInotifySource::NodeAt(const TTree& Tree, const TChangePort* Port, const std::string& Below, int HintWd) const
{
    const int hint = HintWd < 0 ? TTreeNames::None : NodeOf(HintWd, Port);
    if (hint != TTreeNames::None && Tree.Dirs.Below(hint) == Below) return hint;
    return Tree.Dirs.Find(Below);
}

bool TInotifySource::DropBelow(TChangePort* Port, int Parent, const std::string& Name)
{
    const auto tree = FTrees.find(Port);
    if (tree == FTrees.end()) return false;
    auto& dirs = tree->second.Dirs;
    const std::string Below = dirs.Below(Parent) + Name + '/';
    // What could not be watched there is gone with it.
    auto& unwatched = tree->second.Unwatched;
    const bool partial = !unwatched.empty();
    for (auto it = unwatched.lower_bound(Below); it != unwatched.end() && it->compare(0, Below.size(), Below) == 0;)
        it = unwatched.erase(it);
    for (const int node : dirs.Under(Parent, Name)) {
        const int wd = dirs.Wd(node);
        dirs.Remove(node);
        if (wd >= 0) Unlink(wd, Port);
    }
    if (!partial || !unwatched.empty()) return false;
    Port->FTreeError = 0;
    return true;
}

bool TInotifySource::MarkUnwatched(TTree& Tree, TChangePort& Port, const std::string& Below, int Error)
{
    Tree.Unwatched.insert(Below);
    return Port.FTreeError.exchange(Error) == 0;
}
