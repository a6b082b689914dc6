// The routing of converted changes to the ports of their kernel watches.
#include "InotifySource.h"

#include <utility>

// Conv holds FConvLock and lets it go around the walks: the analysis cannot
// tell that the lock handed in is FConvLock.
void TInotifySource::Route(const std::vector<TRoutedChange>& Changes, TUniqueLock& Conv) NO_THREAD_SAFETY_ANALYSIS
{
    TRouting routing;
    for (std::size_t next = 0; next < Changes.size();) {
        next = RouteUntilWalk(Changes, next, routing);
        if (routing.Walks.empty()) continue;
        // A walk grows with the files, and the main thread takes FConvLock
        // to open and close: it is let go for the walk, which takes it for
        // each step. Its place in the kernel's order is kept all the same:
        // nobody else routes while FReadLock is held.
        Conv.unlock();
        for (const TWalk& walk : routing.Walks) Walk(walk.Port, walk.Below, walk.Report);
        Conv.lock();
        routing.Walks.clear();
    }
    for (const auto& a : routing.Fired) a->OnBack();
}

std::size_t TInotifySource::RouteUntilWalk(const std::vector<TRoutedChange>& Changes, std::size_t From,
                                           TRouting& Routing)
{
    while (From < Changes.size() && Routing.Walks.empty()) {
        const TRoutedChange& rc = Changes[From++];
        if (rc.Wd == -1) {
            RouteOverflow(rc.Change, Routing);
            continue;
        }
        switch (rc.Change.Kind) {
        case TChange::ckFolderLost:
        case TChange::ckWatchGone:
            RouteWatchEnd(rc, Routing);
            continue;
        case TChange::ckDirAdded:
            RouteDirAdded(rc, Routing);
            continue;
        case TChange::ckDirRemoved:
            RouteDirRemoved(rc, Routing);
            continue;
        case TChange::ckTreeState: // the source's own, never converted
            continue;
        case TChange::ckRecord:
        case TChange::ckOverflow:
            break;
        }
        RouteRecord(rc, Routing);
    }
    return From;
}

void TInotifySource::RouteOverflow(const TChange& Change, TRouting& Routing)
{
    // The kernel's overflow goes to every port once; rare, so the copy
    // of the whole table it needs is paid only then. The lost events
    // may have made a missing folder: every wait looks again.
    std::vector<std::shared_ptr<TChangePort>> ports, trees;
    std::vector<int> awaitedWds;
    {
        TLockGuard l(FLock);
        for (auto& [wd, watch] : FWatches) {
            for (const TLink& link : watch.Links) {
                if (link.Node != 0) continue;
                ports.push_back(link.Port);
                const auto tree = FTrees.find(link.Port.get());
                if (tree != FTrees.end() && tree->second.Flags.Subtree) trees.push_back(link.Port);
            }
            if (!watch.Awaits.empty()) awaitedWds.push_back(wd);
        }
    }
    Routing.LinksOf = -1;
    for (auto& port : ports) port->Post(Change);
    for (const int wd : awaitedWds) Reresolve(wd, nullptr, Routing.Fired);
    // Folders made meanwhile would stay unwatched for good: each tree
    // is walked again. Their files are among what was lost.
    for (auto& port : trees) Routing.Walks.push_back({port, std::string(), false});
}

void TInotifySource::RouteWatchEnd(const TRoutedChange& Rc, TRouting& Routing)
{
    // The watch is over for every port whose own folder it is. A
    // folder that moved away still has its kernel watch: remove it,
    // so its descriptor is gone for good and a reopen of the path
    // gets a new one. A folder below a tree is kept or dropped by its
    // parent's events; when the kernel ends its watch, that is all.
    std::vector<std::shared_ptr<TChangePort>> lost;
    {
        TLockGuard l(FLock);
        auto it = FWatches.find(Rc.Wd);
        if (it != FWatches.end()) {
            const std::vector<TLink> was = it->second.Links;
            for (const TLink& link : was) {
                if (link.Node != 0) continue;
                lost.push_back(link.Port);
                DropPort(link.Port.get(), std::exchange(link.Port->FWd, -1));
                FWindows.erase(link.Port.get());
            }
            it = FWatches.find(Rc.Wd);
        }
        std::vector<std::shared_ptr<TFolderAwait>> redo;
        if (it != FWatches.end()) {
            if (Rc.Change.Kind == TChange::ckWatchGone) {
                for (const TLink& link : it->second.Links) {
                    const auto tree = FTrees.find(link.Port.get());
                    if (tree != FTrees.end()) tree->second.Dirs.Unwatch(link.Node);
                }
                it->second.Links.clear();
            }
            redo = std::move(it->second.Awaits);
            it->second.Awaits.clear();
            for (const auto& a : redo) a->Wd = -1;
            DropIfUnused(Rc.Wd);
        }
        for (const auto& a : redo)
            if (Resolve(a)) Routing.Fired.push_back(a);
    }
    Routing.LinksOf = -1;
    for (auto& port : lost) port->Post({TChange::ckFolderLost, 0, {}});
}

void TInotifySource::RouteDirAdded(const TRoutedChange& Rc, TRouting& Routing)
{
    std::vector<std::pair<std::shared_ptr<TChangePort>, std::string>> walks;
    {
        TLockGuard l(FLock);
        const auto it = FWatches.find(Rc.Wd);
        if (it != FWatches.end())
            for (const TLink& link : it->second.Links) {
                const auto tree = FTrees.find(link.Port.get());
                if (tree == FTrees.end() || !tree->second.Flags.Subtree) continue;
                walks.emplace_back(link.Port, tree->second.Dirs.Below(link.Node) + NameToBytes(Rc.Change.Name) + '/');
            }
    }
    Reresolve(Rc.Wd, &Rc.Change.Name, Routing.Fired);
    // A new folder's files are reported, also those made before its
    // watch was set up.
    for (auto& [port, below] : walks) Routing.Walks.push_back({std::move(port), std::move(below), true});
    Routing.LinksOf = -1;
}

void TInotifySource::RouteDirRemoved(const TRoutedChange& Rc, TRouting& Routing)
{
    std::vector<std::pair<std::shared_ptr<TChangePort>, std::u16string>> gone;
    std::vector<std::shared_ptr<TChangePort>> whole;
    {
        TLockGuard l(FLock);
        const auto it = FWatches.find(Rc.Wd);
        if (it != FWatches.end()) {
            const std::vector<TLink> was = it->second.Links;
            for (const TLink& link : was) {
                const auto tree = FTrees.find(link.Port.get());
                if (tree == FTrees.end() || !tree->second.Flags.Subtree) continue;
                gone.emplace_back(link.Port, NameToUtf16(tree->second.Dirs.Below(link.Node)) + Rc.Change.Name + u'/');
                if (DropBelow(link.Port.get(), link.Node, NameToBytes(Rc.Change.Name))) whole.push_back(link.Port);
            }
        }
    }
    // A folder's path with its '/' is no file's name: the watcher
    // reads it as "everything known below here went".
    for (auto& [port, path] : gone) Deliver(*port, {TChange::ckRecord, FILE_ACTION_REMOVED, path});
    // The part that could not be watched went with the folder.
    for (auto& port : whole) port->Post({TChange::ckTreeState, 0, {}});
    Routing.LinksOf = -1;
}

void TInotifySource::RouteRecord(const TRoutedChange& Rc, TRouting& Routing)
{
    const TChange& change = Rc.Change;
    // The links of one watch, looked up once for a run of its changes: the
    // table's lock is held for one lookup, never while posting. A port closed
    // meanwhile is detached and refuses what is posted to it.
    if (Rc.Wd != Routing.LinksOf) {
        TLockGuard l(FLock);
        const auto it = FWatches.find(Rc.Wd);
        Routing.Links.clear();
        Routing.Prefixes.clear();
        Routing.Awaited = false;
        if (it != FWatches.end()) {
            Routing.Links = it->second.Links;
            Routing.Awaited = !it->second.Awaits.empty();
            for (const TLink& link : Routing.Links) {
                const auto tree = link.Node == 0 ? FTrees.end() : FTrees.find(link.Port.get());
                Routing.Prefixes.push_back(tree == FTrees.end() ? std::u16string()
                                                                : NameToUtf16(tree->second.Dirs.Below(link.Node)));
            }
        }
        Routing.LinksOf = Rc.Wd;
    }
    // A file (or a link) where a missing folder is awaited: the open
    // tells what it is.
    if (Routing.Awaited && (change.Action == FILE_ACTION_ADDED || change.Action == FILE_ACTION_RENAMED_NEW_NAME)) {
        Reresolve(Rc.Wd, &change.Name, Routing.Fired);
        Routing.LinksOf = -1;
    }
    for (std::size_t i = 0; i < Routing.Links.size(); ++i) {
        const std::u16string& prefix = Routing.Prefixes[i];
        if (prefix.empty()) {
            Deliver(*Routing.Links[i].Port, change);
        } else {
            TChange named = change;
            named.Name = prefix + change.Name;
            Deliver(*Routing.Links[i].Port, std::move(named));
        }
    }
}
