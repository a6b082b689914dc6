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

void TInotifySource::Walk(const std::shared_ptr<TChangePort>& Port, const std::string& Below, bool Report,
                          bool ConvLocked)
{
    std::unique_lock conv(FConvLock, std::defer_lock);
    const auto lockConv = [&] {
        if (!ConvLocked) conv.lock();
    };
    const auto unlockConv = [&] {
        if (!ConvLocked) conv.unlock();
    };
    lockConv();
    ++FWindows[Port.get()].Reading;
    unlockConv();
    std::vector<std::string> todo{Below};
    // A folder mounted below itself would be read for ever.
    std::unordered_set<int> visited;
    while (!todo.empty()) {
        const std::string below = std::move(todo.back());
        todo.pop_back();
        std::string path;
        bool subtree;
        {
            lockConv();
            std::lock_guard l(FLock);
            const auto tree = FTrees.find(Port.get());
            if (tree == FTrees.end()) {
                // Closed or lost meanwhile.
                unlockConv();
                break;
            }
            path = tree->second.Top + below;
            subtree = tree->second.Flags.Subtree;
            // The top folder may be a link the user chose; nothing below it
            // is followed.
            const int wd = AddWatch(path, tree->second.Flags, below.empty() ? 0 : IN_DONT_FOLLOW);
            if (wd < 0) {
                // Gone or replaced since it was seen: its parent's event tells.
                if (errno != ENOENT && errno != ENOTDIR) Port->FTreeError = errno;
                unlockConv();
                continue;
            }
            if (!visited.insert(wd).second) {
                unlockConv();
                continue;
            }
            if (tree->second.Dirs.emplace(wd, below).second)
                FWatches[wd].Links.push_back({Port, NameToUtf16(below)});
            unlockConv();
        }
        // Read after the watch is set up: a file is either here already or
        // its creation is an event, and the window makes both one report.
        const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (below.empty() ? 0 : O_NOFOLLOW));
        DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
        if (!dir) {
            if (fd >= 0) close(fd);
            continue;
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
                if (subtree) todo.push_back(below + std::string(name) + '/');
                continue;
            }
            if (!Report) continue;
            lockConv();
            Deliver(*Port, {TChange::ckRecord, FILE_ACTION_FOUND, NameToUtf16(below + std::string(name))});
            unlockConv();
        }
        closedir(dir);
    }
    lockConv();
    TWindow& window = FWindows[Port.get()];
    --window.Reading;
    window.Done = std::chrono::steady_clock::now();
    unlockConv();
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

