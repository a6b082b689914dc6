#include "FolderPoll.h"

#include "InotifySource.h"
#include "NameCodec.h"
#include "RemoteFs.h"
#include "Thread.h"

#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<long long> gLookTimeoutMs{10000};

// A top folder that answers so is gone: unmounted, its server lost, or
// removed; the watcher then waits for it as for any folder that went.
bool FolderGone(int Error)
{
    return Error == ENOENT || Error == ENOTDIR || Error == ESTALE || Error == ENOTCONN || Error == EIO ||
           Error == ENODEV || Error == EHOSTDOWN || Error == EHOSTUNREACH;
}

bool SameTime(const timespec& A, const timespec& B)
{
    return A.tv_sec == B.tv_sec && A.tv_nsec == B.tv_nsec;
}

std::int64_t SteadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The folder part of a path below the top: "" or ending in '/'. A folder's
// own path (ending in '/') belongs to its parent.
std::string ParentOf(const std::string& Path)
{
    const std::size_t end = Path.size() > 0 && Path.back() == '/' ? Path.size() - 1 : Path.size();
    const std::size_t slash = Path.rfind('/', end == 0 ? 0 : end - 1);
    return slash == std::string::npos || end == 0 ? std::string() : Path.substr(0, slash + 1);
}

} // namespace

int TFolderPoll::PeriodFor(const std::string& Dir, const TWatchFlags& Flags, std::string& Reason, bool& Remote)
{
    Reason.clear();
    Remote = false;
    if (Flags.Poll == 0) return 0;
    if (Flags.Poll > 0) {
        Reason = "Poll=" + std::to_string(Flags.Poll);
        return Flags.Poll;
    }
    if (const char* family = RemoteFsFamilyOf(Dir)) {
        Reason = std::string(family) + " file system";
        Remote = true;
        return DefaultPeriod;
    }
    if (!Flags.WasRemote) return 0;
    Reason = "the share mounted here is away";
    return DefaultPeriod;
}

void TFolderPoll::SetLookTimeout(std::chrono::milliseconds Timeout)
{
    gLookTimeoutMs = Timeout.count();
}

std::chrono::milliseconds TFolderPoll::LookTimeout()
{
    return std::chrono::milliseconds(gLookTimeoutMs.load());
}

TFolderPoll::TFolderPoll(TInotifySource& Source, const std::shared_ptr<TChangePort>& Port, const std::string& Top,
                         const TWatchFlags& Flags, int Period)
    : FSource(Source),
      FPort(Port),
      FTop(Top),
      FFlags(Flags),
      FPeriod(Period)
{
    FFolders[std::string()].Quiet = true;
}

std::shared_ptr<TFolderPoll> TFolderPoll::Start(TInotifySource& Source, const std::shared_ptr<TChangePort>& Port,
                                                const std::string& Top, const TWatchFlags& Flags, int Period)
{
    auto poll = std::make_shared<TFolderPoll>(Source, Port, Top, Flags, Period);
    // The thread keeps the poll alive: a hung look may outlast the port.
    auto* keep = new std::shared_ptr<TFolderPoll>(poll);
    pthread_t thread;
    // Reads and compares, no deep calls: a small stack.
    if (CreateNormalThread(&thread, &TFolderPoll::ThreadMain, keep, 256 * 1024) != 0) {
        delete keep;
        return nullptr;
    }
    pthread_detach(thread);
    return poll;
}

void* TFolderPoll::ThreadMain(void* Self)
{
    auto* keep = static_cast<std::shared_ptr<TFolderPoll>*>(Self);
    (*keep)->Run();
    delete keep;
    return nullptr;
}

void TFolderPoll::Stop()
{
    {
        TLockGuard l(FLock);
        FStopping = true;
    }
    FCv.notify_all();
}

void TFolderPoll::Touch(const std::u16string& Name, bool Present)
{
    TLockGuard l(FLock);
    FTouched[NameToBytes(Name)] = Present;
}

void TFolderPoll::Run()
{
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        {
            TUniqueLock l(FLock);
            FCv.wait_until(l.Native(), next, [&]() REQUIRES(FLock) { return FStopping; });
            if (FStopping) return;
        }
        if (!Look()) return;
        if (const auto port = FPort.lock()) ++port->FLooks;
        next = std::chrono::steady_clock::now() + FPeriod;
    }
}

bool TFolderPoll::Look()
{
    std::size_t read = 0;
    auto it = FFolders.lower_bound(FResume);
    if (it == FFolders.end()) it = FFolders.begin();
    const std::string first = it->first;
    bool wrapped = false;
    while (read < FoldersPerPeriod) {
        const std::string below = it->first;
        if (!LookAt(below, it->second)) return false;
        ++read;
        {
            TLockGuard l(FLock);
            if (FStopping) return false;
        }
        // The folder may have been dropped with a parent meanwhile: go on
        // from its place.
        it = FFolders.upper_bound(below);
        if (it == FFolders.end()) {
            it = FFolders.begin();
            wrapped = true;
        }
        if (wrapped && it->first >= first) break;
    }
    FResume = it->first;
    if (wrapped) ForgetStrayTouches();
    return true;
}

bool TFolderPoll::Unchanged(const TFolder& Folder, const struct stat& St)
{
    if (!Folder.Read || Folder.Settling > 0) return false;
    // A file system that keeps no time for its folders tells nothing by it.
    if (St.st_mtim.tv_sec == 0 && St.st_mtim.tv_nsec == 0) return false;
    if (!SameTime(St.st_mtim, Folder.Changed) || St.st_nlink != Folder.Links || St.st_size != Folder.Size)
        return false;
    // A change in the same tick of a coarse clock (a second, or two on some
    // shares) as the last read would leave the time as it was.
    if (St.st_mtim.tv_sec + 2 >= Folder.ReadAt.tv_sec) return false;
    TLockGuard l(FLock);
    return FTouched.empty();
}

bool TFolderPoll::LookAt(const std::string& Below, TFolder& Folder)
{
    const auto port = FPort.lock();
    if (!port || port->Detached()) return false;
    const std::string path = FTop + Below;
    port->FLookSince = SteadyNs();
    struct stat st;
    int statError = stat(path.c_str(), &st) == 0 ? (S_ISDIR(st.st_mode) ? 0 : ENOTDIR) : errno;
    if (statError == 0 && Below.empty()) {
        if (FDev == 0) FDev = st.st_dev;
        else if (st.st_dev != FDev) statError = ENODEV;
    }
    if (statError == 0 && Unchanged(Folder, st)) {
        port->FLookSince = 0;
        return true;
    }
    struct timespec readAt;
    clock_gettime(CLOCK_REALTIME, &readAt);
    TPollPicture now;
    const int error = statError != 0 ? statError : ReadFolder(path, now);
    port->FLookSince = 0;
    if (error != 0) {
        if (Below.empty() && FolderGone(error)) {
            port->Post({TChange::ckFolderLost, 0, {}});
            return false;
        }
        // A folder below that went is told by its parent's look; anything
        // else may pass: the next look tries again.
        return true;
    }
    std::vector<TPollChange> changes;
    const bool quiet = Folder.Quiet;
    Folder.Quiet = false;
    if (!quiet) ComparePictures(Folder.Picture, now, FFlags.WaitWritten, changes);
    Post(Below, changes, now);
    // The folders that came were made after the first picture: their files
    // are new. Those found while it is taken are part of it.
    for (const auto& [name, entry] : now)
        if (entry.Dir && FFlags.Subtree) {
            auto [it, made] = FFolders.try_emplace(Below + name + '/');
            if (made) it->second.Quiet = quiet;
        }
    for (const TPollChange& c : changes)
        if (c.Kind == TPollChange::pcDirRemoved) DropFolders(Below + c.Name + '/');
    Folder.Read = true;
    Folder.Changed = st.st_mtim;
    Folder.Links = st.st_nlink;
    Folder.Size = st.st_size;
    Folder.ReadAt = readAt;
    Folder.Settling = 0;
    for (const auto& [name, entry] : now) Folder.Settling += entry.Settling ? 1 : 0;
    Folder.Picture = std::move(now);
    return true;
}

int TFolderPoll::ReadFolder(const std::string& Path, TPollPicture& Now) const
{
    const int fd = open(Path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!dir) {
        const int error = errno;
        if (fd >= 0) close(fd);
        return error;
    }
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent* e = readdir(dir);
        if (!e) {
            error = errno;
            break;
        }
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        TPollEntry entry;
        entry.Ino = e->d_ino;
        entry.Dir = e->d_type == DT_DIR;
        // Size and time matter only to a file that must stand still; the
        // type, when the listing does not say it.
        if (FFlags.WaitWritten || e->d_type == DT_UNKNOWN) {
            struct stat st;
            if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            entry.Ino = st.st_ino;
            entry.Size = st.st_size;
            entry.Changed = st.st_mtim;
            entry.Dir = S_ISDIR(st.st_mode);
        }
        if (entry.Dir && !FFlags.Subtree) continue;
        Now.emplace(std::string(name), entry);
    }
    closedir(dir);
    return error;
}

bool TFolderPoll::TouchedLocked(const std::string& Path) const
{
    if (FTouched.empty()) return false;
    if (FTouched.count(Path)) return true;
    // Anything below a folder that inotify saw go or come.
    for (std::size_t slash = Path.find('/'); slash != std::string::npos; slash = Path.find('/', slash + 1))
        if (FTouched.count(Path.substr(0, slash + 1))) return true;
    return false;
}

void TFolderPoll::Post(const std::string& Below, const std::vector<TPollChange>& Changes, TPollPicture& Now)
{
    const auto port = FPort.lock();
    if (!port) return;
    TLockGuard conv(FSource.FConvLock);
    TLockGuard l(FLock);
    for (std::size_t i = 0; i < Changes.size(); ++i) {
        const TPollChange& c = Changes[i];
        const std::string path = Below + c.Name;
        std::uint32_t action = 0;
        switch (c.Kind) {
        case TPollChange::pcAdded:
            action = FILE_ACTION_ADDED;
            break;
        case TPollChange::pcRemoved:
            action = FILE_ACTION_REMOVED;
            break;
        case TPollChange::pcOldName: {
            // A rename is posted whole or not at all.
            const std::string to = Below + Changes[i + 1].Name;
            if (!TouchedLocked(path) && !TouchedLocked(to)) {
                FSource.Deliver(*port, {TChange::ckRecord, FILE_ACTION_RENAMED_OLD_NAME, NameToUtf16(path)}, false);
                FSource.Deliver(*port, {TChange::ckRecord, FILE_ACTION_RENAMED_NEW_NAME, NameToUtf16(to)}, false);
            }
            ++i;
            continue;
        }
        case TPollChange::pcNewName:
            continue;
        case TPollChange::pcComplete:
            action = FILE_ACTION_MOVED_IN;
            break;
        case TPollChange::pcDirRemoved:
            // As inotify says it of a tree's folder: everything known below.
            if (!TouchedLocked(path + '/'))
                FSource.Deliver(*port, {TChange::ckRecord, FILE_ACTION_REMOVED, NameToUtf16(path + '/')}, false);
            continue;
        case TPollChange::pcDirAdded:
            continue;
        }
        if (!TouchedLocked(path)) FSource.Deliver(*port, {TChange::ckRecord, action, NameToUtf16(path)}, false);
    }
    // What inotify said of this folder's names wins over this read, which
    // may have been made before it: the picture follows it, and the decoder
    // finishes a file it reported.
    for (auto it = FTouched.begin(); it != FTouched.end();) {
        if (ParentOf(it->first) != Below) {
            ++it;
            continue;
        }
        std::string name = it->first.substr(Below.size());
        const bool dir = !name.empty() && name.back() == '/';
        if (dir) name.pop_back();
        if (!it->second) Now.erase(name);
        else if (const auto here = Now.find(name); here != Now.end()) here->second.Settling = false;
        else if (!dir) Now.emplace(name, TPollEntry{});
        it = FTouched.erase(it);
    }
}

void TFolderPoll::ForgetStrayTouches()
{
    TLockGuard l(FLock);
    for (auto it = FTouched.begin(); it != FTouched.end();)
        if (FFolders.count(ParentOf(it->first))) ++it;
        else it = FTouched.erase(it);
}

void TFolderPoll::DropFolders(const std::string& Below)
{
    for (auto it = FFolders.lower_bound(Below);
         it != FFolders.end() && it->first.compare(0, Below.size(), Below) == 0;)
        it = FFolders.erase(it);
}
