// The second try of the folders of a tree that could not be watched (the
// limit of inotify watches, for one), from the retry tick.
#include "InotifySource.h"

#include <cerrno>
#include <iterator>

void TInotifySource::RetryTree(const std::shared_ptr<TChangePort>& Port)
{
    std::set<std::string> todo;
    {
        TLockGuard l(FLock);
        const auto tree = FTrees.find(Port.get());
        if (tree == FTrees.end() || tree->second.Unwatched.empty()) return;
        // Taken out: a walk that fails again puts its folder back.
        todo.swap(tree->second.Unwatched);
    }
    for (auto it = todo.begin(); it != todo.end(); it = todo.erase(it)) {
        // A folder made in the tree: watched, then read, its files reported.
        Walk(Port, *it, true);
        TLockGuard l(FLock);
        const auto tree = FTrees.find(Port.get());
        if (tree == FTrees.end()) return;
        auto& unwatched = tree->second.Unwatched;
        // At the limit the rest would fail too: they wait for the next tick.
        if (Port->FTreeError == ENOSPC && unwatched.count(*it)) {
            unwatched.insert(std::next(it), todo.end());
            return;
        }
    }
    {
        TLockGuard l(FLock);
        const auto tree = FTrees.find(Port.get());
        if (tree == FTrees.end() || !tree->second.Unwatched.empty()) return;
        Port->FTreeError = 0;
    }
    Port->Post({TChange::ckTreeState, 0, {}});
}
