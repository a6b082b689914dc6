// The reading of a port's folders (a tree, or a folder that came back), and
// the window that makes a file both read and seen in an event one report.
#include "InotifySource.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

void TInotifySource::Walk(const std::shared_ptr<TChangePort>& Port, const std::string& Below, bool Report)
{
    {
        TLockGuard conv(FConvLock);
        // A port closed before its walk began gets no window: one made now
        // would outlive it, and a port made later at its address would take
        // the names it holds for its own.
        if (Port->Detached()) return;
        ++FWindows[Port.get()].Reading;
    }
    std::vector<std::string> todo{Below};
    // A folder mounted below itself would be read for ever.
    std::unordered_set<int> visited;
    while (!todo.empty()) {
        const std::string below = std::move(todo.back());
        todo.pop_back();
        std::string path;
        bool subtree;
        const TStep step = WatchFolder(Port, below, visited, path, subtree);
        if (step == TStep::stEnd) break;
        if (step == TStep::stPartial) Port->Post({TChange::ckTreeState, 0, {}});
        if (step == TStep::stSkip || step == TStep::stPartial) continue;
        ReadFolder(Port, path, below, Report, subtree ? &todo : nullptr);
    }
    TLockGuard conv(FConvLock);
    // Gone when the port was closed or lost meanwhile.
    const auto window = FWindows.find(Port.get());
    if (window == FWindows.end()) return;
    --window->second.Reading;
    window->second.Done = std::chrono::steady_clock::now();
}

TInotifySource::TStep TInotifySource::WatchFolder(const std::shared_ptr<TChangePort>& Port, const std::string& Below,
                                                  std::unordered_set<int>& Visited, std::string& Path, bool& Subtree)
{
    TLockGuard conv(FConvLock);
    TLockGuard l(FLock);
    const auto tree = FTrees.find(Port.get());
    // Closed or lost meanwhile.
    if (tree == FTrees.end()) return TStep::stEnd;
    Path = tree->second.Top + Below;
    Subtree = tree->second.Flags.Subtree;
    // The top folder may be a link the user chose; nothing below it
    // is followed.
    const int wd = AddWatch(Path, tree->second.Flags, Below.empty() ? 0 : IN_DONT_FOLLOW);
    if (wd < 0) {
        // Gone or replaced since it was seen: its parent's event tells.
        if (errno == ENOENT || errno == ENOTDIR) return TStep::stSkip;
        return MarkUnwatched(tree->second, *Port, Below, errno) ? TStep::stPartial : TStep::stSkip;
    }
    if (!Visited.insert(wd).second) return TStep::stSkip;
    if (tree->second.Dirs.emplace(wd, Below).second) FWatches[wd].Links.push_back({Port, NameToUtf16(Below)});
    return TStep::stRead;
}

void TInotifySource::ReadFolder(const std::shared_ptr<TChangePort>& Port, const std::string& Path,
                                const std::string& Below, bool Report, std::vector<std::string>* Todo)
{
    // Read after the watch is set up: a file is either here already or
    // its creation is an event, and the window makes both one report.
    const int fd = open(Path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (Below.empty() ? 0 : O_NOFOLLOW));
    DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0) close(fd);
        return;
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        bool isDir = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st;
            isDir = fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        if (isDir) {
            if (Todo) Todo->push_back(Below + std::string(name) + '/');
            continue;
        }
        if (!Report) continue;
        TLockGuard conv(FConvLock);
        Deliver(*Port, {TChange::ckRecord, FILE_ACTION_FOUND, NameToUtf16(Below + std::string(name))});
    }
    closedir(dir);
}

void TInotifySource::Deliver(TChangePort& Port, TChange Change)
{
    if (!FWindows.empty() && Change.Kind == TChange::ckRecord) {
        const auto it = FWindows.find(&Port);
        if (it != FWindows.end()) {
            auto& seen = it->second.Seen;
            switch (Change.Action) {
            case FILE_ACTION_ADDED:
            case FILE_ACTION_MOVED_IN:
            case FILE_ACTION_FOUND:
            case FILE_ACTION_RENAMED_NEW_NAME:
                if (!seen.insert(Change.Name).second) return;
                break;
            case FILE_ACTION_REMOVED:
            case FILE_ACTION_RENAMED_OLD_NAME:
                seen.erase(Change.Name);
                break;
            default:
                break;
            }
        }
    }
    Port.Post(std::move(Change));
}

void TInotifySource::ExpireWindows(std::chrono::steady_clock::time_point Cutoff)
{
    for (auto it = FWindows.begin(); it != FWindows.end();)
        if (it->second.Reading == 0 && it->second.Done <= Cutoff) it = FWindows.erase(it);
        else ++it;
}
