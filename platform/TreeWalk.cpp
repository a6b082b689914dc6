// The reading of a port's folders (a tree, or a folder that came back), and
// the window that makes a file both read and seen in an event one report.
#include "InotifySource.h"

#include "FolderPoll.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// At most this many folders of one walk are held open: a tree thousands
// deep must not take the descriptors the rest of the program needs.
constexpr std::size_t kHeldFolders = 32;

// What one read of a folder's names may take, as much as a directory
// stream would read at once.
constexpr std::size_t kReadBuffer = 32768;

// Opens the folder Name in the folder Parent, never through a link: a
// folder of a tree replaced by a link since it was seen is not entered.
// Path only lets through the folder's lookup (enough for a folder on the
// way to another).
int OpenBelow(int Parent, const std::string& Name, bool PathOnly = false)
{
    return openat(Parent, Name.c_str(), (PathOnly ? O_PATH : O_RDONLY) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// A folder replaced since it was seen, or gone: its parent's event tells.
bool GoneOrReplaced(int Error)
{
    return Error == ENOENT || Error == ENOTDIR || Error == ELOOP;
}

bool SameFolder(int Fd, const struct stat& Was)
{
    struct stat st;
    return fstat(Fd, &st) == 0 && st.st_dev == Was.st_dev && st.st_ino == Was.st_ino;
}

} // namespace

// One folder of a walk, below the one it started at or that one itself.
struct TInotifySource::TWalkFolder {
    int Fd = -1;      // -1 once let go (kHeldFolders)
    std::string Name; // in its parent
    std::string Below;
    int Wd = -1;
    struct stat Id {};
    std::vector<std::string> Subfolders; // not walked yet
};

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
    // Every folder is opened from its parent's descriptor, and watched and
    // read through its own: a name replaced by a link meanwhile leads
    // nowhere, where a path would lead through the link.
    std::vector<TWalkFolder> stack;
    const int start = OpenWalkStart(Port, Below);
    // A folder mounted below itself would be read for ever.
    std::unordered_set<int> visited;
    if (start >= 0 && !EnterFolder(Port, start, std::string(), Below, -1, Report, visited, stack)) stack.clear();
    while (!stack.empty()) {
        TWalkFolder& folder = stack.back();
        if (folder.Subfolders.empty()) {
            if (folder.Fd >= 0) close(folder.Fd);
            stack.pop_back();
            continue;
        }
        const std::string name = std::move(folder.Subfolders.back());
        folder.Subfolders.pop_back();
        if (folder.Fd < 0 && !Reopen(stack, stack.size() - 1)) {
            folder.Subfolders.clear();
            continue;
        }
        const int fd = OpenBelow(folder.Fd, name);
        if (fd < 0) {
            if (!GoneOrReplaced(errno)) Port->FTreeError = errno;
            continue;
        }
        if (!EnterFolder(Port, fd, name, folder.Below + name + '/', folder.Wd, Report, visited, stack)) break;
    }
    for (TWalkFolder& folder : stack)
        if (folder.Fd >= 0) close(folder.Fd);
    TLockGuard conv(FConvLock);
    // Gone when the port was closed or lost meanwhile.
    const auto window = FWindows.find(Port.get());
    if (window == FWindows.end()) return;
    --window->second.Reading;
    window->second.Done = std::chrono::steady_clock::now();
}

int TInotifySource::OpenWalkStart(const std::shared_ptr<TChangePort>& Port, const std::string& Below)
{
    std::string top;
    {
        TLockGuard l(FLock);
        const auto tree = FTrees.find(Port.get());
        if (tree == FTrees.end()) return -1;
        top = tree->second.Top;
    }
    // The top folder may be a link the user chose; nothing below it is
    // followed, the folders on the way to Below neither.
    int fd = open(top.c_str(), (Below.empty() ? O_RDONLY : O_PATH) | O_DIRECTORY | O_CLOEXEC);
    int error = errno;
    for (std::size_t pos = 0; fd >= 0 && pos < Below.size();) {
        const std::size_t end = Below.find('/', pos);
        const int next = OpenBelow(fd, Below.substr(pos, end - pos), end + 1 < Below.size());
        error = errno;
        close(fd);
        fd = next;
        pos = end + 1;
    }
    if (fd < 0 && !GoneOrReplaced(error)) Port->FTreeError = error;
    return fd;
}

bool TInotifySource::EnterFolder(const std::shared_ptr<TChangePort>& Port, int Fd, const std::string& Name,
                                 const std::string& Below, int ParentWd, bool Report,
                                 std::unordered_set<int>& Visited, std::vector<TWalkFolder>& Stack)
{
    bool subtree;
    int wd = -1;
    const TStep step = WatchFolder(Port, Below, ParentWd, Fd, Visited, subtree, wd);
    if (step == TStep::stPartial) Port->Post({TChange::ckTreeState, 0, {}});
    if (step != TStep::stRead) {
        close(Fd);
        return step != TStep::stEnd;
    }
    TWalkFolder folder;
    ReadFolder(Port, Fd, Below, Report, subtree ? &folder.Subfolders : nullptr);
    // Only a folder with folders to walk may be opened again.
    if (folder.Subfolders.empty() || fstat(Fd, &folder.Id) != 0) {
        close(Fd);
        return true;
    }
    folder.Fd = Fd;
    folder.Name = Name;
    folder.Below = Below;
    folder.Wd = wd;
    Stack.push_back(std::move(folder));
    // The first folder is kept: the others are opened again from it.
    if (Stack.size() > kHeldFolders) {
        TWalkFolder& old = Stack[Stack.size() - 1 - kHeldFolders];
        if (&old != &Stack.front() && old.Fd >= 0) close(std::exchange(old.Fd, -1));
    }
    return true;
}

bool TInotifySource::Reopen(std::vector<TWalkFolder>& Stack, std::size_t Index)
{
    std::size_t from = Index;
    while (Stack[from].Fd < 0) --from;
    int fd = Stack[from].Fd;
    for (std::size_t i = from + 1; i <= Index; ++i) {
        const int next = OpenBelow(fd, Stack[i].Name, i < Index);
        if (i > from + 1) close(fd);
        fd = next;
        // Moved or replaced since it was read: its events tell.
        if (fd < 0 || !SameFolder(fd, Stack[i].Id)) {
            if (fd >= 0) close(fd);
            return false;
        }
    }
    Stack[Index].Fd = fd;
    return true;
}

TInotifySource::TStep TInotifySource::WatchFolder(const std::shared_ptr<TChangePort>& Port, const std::string& Below,
                                                  int ParentWd, int Fd, std::unordered_set<int>& Visited,
                                                  bool& Subtree, int& Wd)
{
    TLockGuard conv(FConvLock);
    TLockGuard l(FLock);
    const auto tree = FTrees.find(Port.get());
    // Closed or lost meanwhile.
    if (tree == FTrees.end()) return TStep::stEnd;
    Subtree = tree->second.Flags.Subtree;
    // Watched through Fd: no path is needed.
    const int wd = AddWatch(std::string(), tree->second.Flags, Fd);
    if (wd < 0) {
        // Gone or replaced since it was seen: its parent's event tells.
        if (errno == ENOENT || errno == ENOTDIR) return TStep::stSkip;
        return MarkUnwatched(tree->second, *Port, Below, errno) ? TStep::stPartial : TStep::stSkip;
    }
    if (!Visited.insert(wd).second) return TStep::stSkip;
    Wd = wd;
    if (NodeOf(wd, Port.get()) != TTreeNames::None) return TStep::stRead;
    if (Below.empty()) return TStep::stSkip;
    // Its parent is in the tree unless it was dropped since this walk saw
    // it; then so is this folder, and its parent's event tells.
    const std::size_t cut = Below.rfind('/', Below.size() - 2);
    const std::string up = cut == std::string::npos ? std::string() : Below.substr(0, cut + 1);
    const int parent = NodeAt(tree->second, Port.get(), up, ParentWd);
    if (parent == TTreeNames::None) {
        DropIfUnused(wd);
        return TStep::stSkip;
    }
    const std::string_view name = std::string_view(Below).substr(up.size(), Below.size() - up.size() - 1);
    FWatches[wd].Links.push_back({Port, tree->second.Dirs.Add(parent, name, wd)});
    return TStep::stRead;
}

void TInotifySource::ReadFolder(const std::shared_ptr<TChangePort>& Port, int Fd, const std::string& Below,
                                bool Report, std::vector<std::string>* Subfolders)
{
    // Read after the watch is set up: a file is either here already or
    // its creation is an event, and the window makes both one report. Read
    // by getdents64 itself: a directory stream would cost each folder of a
    // big tree two more system calls (fcntl) and an allocation of its own.
    const std::unique_ptr<char[]> buffer(new char[kReadBuffer]);
    for (;;) {
        const ssize_t got = getdents64(Fd, buffer.get(), kReadBuffer);
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer.get() + at);
            at += entry->d_reclen;
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            bool isDir = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat st;
                isDir = fstatat(Fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
            }
            if (isDir) {
                if (Subfolders) Subfolders->emplace_back(name);
                continue;
            }
            if (!Report) continue;
            TLockGuard conv(FConvLock);
            Deliver(*Port, {TChange::ckRecord, FILE_ACTION_FOUND, NameToUtf16(Below + std::string(name))});
        }
    }
}

void TInotifySource::Deliver(TChangePort& Port, TChange Change, bool Touch)
{
    if (Touch && Port.FPoll && Change.Kind == TChange::ckRecord) {
        switch (Change.Action) {
        case FILE_ACTION_ADDED:
        case FILE_ACTION_MOVED_IN:
        case FILE_ACTION_FOUND:
        case FILE_ACTION_RENAMED_NEW_NAME:
            Port.FPoll->Touch(Change.Name, true);
            break;
        case FILE_ACTION_REMOVED:
        case FILE_ACTION_RENAMED_OLD_NAME:
            Port.FPoll->Touch(Change.Name, false);
            break;
        default:
            break;
        }
    }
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
