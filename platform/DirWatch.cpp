#include "DirWatch.h"

#include "Text.h"
#include "Thread.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr std::uint32_t SelfLossMask = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;
// What every kernel watch asks for: file names appearing, disappearing and
// renamed (a creation time cannot be set on Linux, so nothing maps to action
// 3), and the folder itself going away.
constexpr std::uint32_t WatchMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// The events a kernel watch asks for on behalf of an entry with Flags: the
// same for its folder and for every folder of its tree, and for the watch on
// a missing folder's ancestor (default flags).
std::uint32_t MaskFor(const TWatchFlags& Flags)
{
    return WatchMask | (Flags.WaitWritten ? IN_CLOSE_WRITE : 0);
}

TRoutedChange Record(int Wd, std::uint32_t Action, std::u16string Name)
{
    return {Wd, {TChange::ckRecord, Action, std::move(Name)}};
}

// The port whose worker is routing what it read in this thread, if any.
thread_local const TChangePort* tRouting = nullptr;

void PutU32(unsigned char* P, std::uint32_t V)
{
    P[0] = static_cast<unsigned char>(V);
    P[1] = static_cast<unsigned char>(V >> 8);
    P[2] = static_cast<unsigned char>(V >> 16);
    P[3] = static_cast<unsigned char>(V >> 24);
}

} // namespace

std::vector<TInotifyEvent> SplitInotifyBytes(const char* Data, std::size_t Size)
{
    std::vector<TInotifyEvent> events;
    std::size_t pos = 0;
    while (pos + sizeof(inotify_event) <= Size) {
        inotify_event header;
        std::memcpy(&header, Data + pos, sizeof header);
        const std::size_t end = pos + sizeof header + header.len;
        if (end > Size) break;
        TInotifyEvent ev;
        ev.Wd = header.wd;
        ev.Mask = header.mask;
        ev.Cookie = header.cookie;
        const char* name = Data + pos + sizeof header;
        ev.Name.assign(name, strnlen(name, header.len));
        events.push_back(std::move(ev));
        pos = end;
    }
    return events;
}

std::u16string NameToUtf16(std::string_view Bytes)
{
    std::u16string out;
    out.reserve(Bytes.size());
    std::size_t pos = 0;
    while (pos < Bytes.size()) {
        char32_t cp;
        if (!Utf8Next(Bytes, pos, cp)) {
            out += static_cast<char16_t>(0xDC00 + (cp & 0xFF));
        } else if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

namespace {

// The bytes of a name NameToUtf16 made.
std::string NameToBytes(const std::u16string& Name)
{
    std::string out;
    out.reserve(Name.size());
    for (std::size_t i = 0; i < Name.size(); ++i) {
        char32_t cp = Name[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < Name.size() && Name[i + 1] >= 0xDC00 && Name[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (Name[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xDC00 && cp < 0xDD00) {
            // A byte that was not part of valid UTF-8.
            out += static_cast<char>(cp - 0xDC00);
            continue;
        }
        Utf8Append(out, cp);
    }
    return out;
}

} // namespace

void TInotifyConverter::Release(std::size_t Index, std::vector<TRoutedChange>& Out)
{
    Out.push_back(Record(FPending[Index].Wd, FILE_ACTION_REMOVED, std::move(FPending[Index].Name)));
    FPending.erase(FPending.begin() + static_cast<std::ptrdiff_t>(Index));
}

void TInotifyConverter::Feed(const std::vector<TInotifyEvent>& Events,
                             std::chrono::steady_clock::time_point Now,
                             std::vector<TRoutedChange>& Out)
{
    const auto heldOn = [this](int Wd) -> std::ptrdiff_t {
        for (std::size_t i = 0; i < FPending.size(); ++i)
            if (FPending[i].Wd == Wd) return static_cast<std::ptrdiff_t>(i);
        return -1;
    };
    for (const TInotifyEvent& ev : Events) {
        if (ev.Mask & IN_Q_OVERFLOW) {
            // Whatever partner a held half had may be among the lost events.
            while (!FPending.empty()) Release(0, Out);
            Out.push_back({-1, {TChange::ckOverflow, 0, {}}});
            continue;
        }
        const bool isDir = (ev.Mask & IN_ISDIR) != 0;
        if ((ev.Mask & IN_MOVED_TO) && !isDir) {
            const std::ptrdiff_t held = heldOn(ev.Wd);
            if (held >= 0 && FPending[std::size_t(held)].Cookie == ev.Cookie) {
                Out.push_back(Record(ev.Wd, FILE_ACTION_RENAMED_OLD_NAME,
                                     std::move(FPending[std::size_t(held)].Name)));
                FPending.erase(FPending.begin() + held);
                Out.push_back(Record(ev.Wd, FILE_ACTION_RENAMED_NEW_NAME, NameToUtf16(ev.Name)));
                continue;
            }
            // Its partner waits on another folder's watch: that file moved out.
            for (std::size_t i = 0; i < FPending.size();)
                if (FPending[i].Cookie == ev.Cookie) Release(i, Out);
                else ++i;
        }
        // A close takes no lock of the folder, so it may come between the two
        // halves of a rename; it is about a file's contents, not its name, and
        // passes a held half.
        if ((ev.Mask & IN_CLOSE_WRITE) && !isDir) {
            Out.push_back(Record(ev.Wd, FILE_ACTION_WRITE_CLOSED, NameToUtf16(ev.Name)));
            continue;
        }
        // Any other event of the same folder shows that a held half was alone,
        // and it goes out first so the folder's order is kept.
        if (const std::ptrdiff_t held = heldOn(ev.Wd); held >= 0) Release(std::size_t(held), Out);

        if (ev.Mask & IN_IGNORED) {
            Out.push_back({ev.Wd, {TChange::ckWatchGone, 0, {}}});
        } else if (ev.Mask & SelfLossMask) {
            Out.push_back({ev.Wd, {TChange::ckFolderLost, 0, {}}});
        } else if (isDir) {
            // Never a file's change; the source keeps a tree's watches and
            // its waits for missing folders by them.
            if (ev.Mask & (IN_CREATE | IN_MOVED_TO))
                Out.push_back({ev.Wd, {TChange::ckDirAdded, 0, NameToUtf16(ev.Name)}});
            else if (ev.Mask & (IN_DELETE | IN_MOVED_FROM))
                Out.push_back({ev.Wd, {TChange::ckDirRemoved, 0, NameToUtf16(ev.Name)}});
        } else if (ev.Mask & IN_CREATE) {
            Out.push_back(Record(ev.Wd, FILE_ACTION_ADDED, NameToUtf16(ev.Name)));
        } else if (ev.Mask & IN_DELETE) {
            Out.push_back(Record(ev.Wd, FILE_ACTION_REMOVED, NameToUtf16(ev.Name)));
        } else if (ev.Mask & IN_MOVED_TO) {
            Out.push_back(Record(ev.Wd, FILE_ACTION_MOVED_IN, NameToUtf16(ev.Name)));
        } else if (ev.Mask & IN_MOVED_FROM) {
            FPending.push_back({ev.Wd, ev.Cookie, NameToUtf16(ev.Name), Now});
        }
    }
}

void TInotifyConverter::Expire(std::chrono::steady_clock::time_point Cutoff,
                               std::vector<TRoutedChange>& Out)
{
    for (std::size_t i = 0; i < FPending.size();)
        if (FPending[i].Read <= Cutoff) Release(i, Out);
        else ++i;
}

std::chrono::steady_clock::time_point TInotifyConverter::OldestPending() const
{
    auto oldest = FPending.front().Read;
    for (const THeld& h : FPending) oldest = std::min(oldest, h.Read);
    return oldest;
}

bool TRecordWriter::Add(std::uint32_t Action, const std::u16string& Name)
{
    const std::size_t start = FCount == 0 ? 0 : (FEnd + 3) & ~std::size_t(3);
    const std::size_t need = 12 + 2 * Name.size();
    if (start > FSize || need > FSize - start) return false;
    if (FCount > 0) PutU32(FBuffer + FLast, static_cast<std::uint32_t>(start - FLast));
    unsigned char* p = FBuffer + start;
    PutU32(p, 0);
    PutU32(p + 4, Action);
    PutU32(p + 8, static_cast<std::uint32_t>(2 * Name.size()));
    for (std::size_t i = 0; i < Name.size(); ++i) {
        p[12 + 2 * i] = static_cast<unsigned char>(Name[i]);
        p[13 + 2 * i] = static_cast<unsigned char>(Name[i] >> 8);
    }
    FLast = start;
    FEnd = start + need;
    ++FCount;
    return true;
}

void TChangePort::Delivered(std::size_t Count, std::size_t Bytes)
{
    FCount.fetch_sub(Count);
    FBytes.fetch_sub(Bytes);
}

template <class TReady> void TChangePort::BlockUntil(std::unique_lock<std::mutex>& L, TReady Ready)
{
    while (!Ready()) {
        if (FReader && FReader->TakeRole(this)) {
            // The role's holder waits in the reader's poll: whatever it reads
            // for this port is queued by itself, and a Post, Wake or Notify
            // from another thread kicks the poll (Signal).
            FPolling = true;
            L.unlock();
            FReader->ReadStep(this);
            L.lock();
            FPolling = false;
        } else {
            FCv.wait(L);
        }
    }
}

void TChangePort::Signal()
{
    if (!FPolling) FCv.notify_all();
    else if (tRouting != this) FReader->KickHolder();
}

TChangePort::TStatus TChangePort::Wait(unsigned char* Buffer, std::size_t Size, std::uint32_t& Bytes,
                                       bool KeepReading)
{
    Bytes = 0;
    // Declared before the lock, so that what it holds is freed after the lock
    // is released: what a detached port drops, and a queue delivered whole.
    std::vector<TChange> spent, dropped;
    if (FTakenPos == FTaken.size()) {
        spent.swap(FTaken);
        FTakenPos = 0;
    }
    TStatus status = psRecords;
    {
        std::unique_lock l(FLock);
        if (FDetached) {
            dropped.swap(FTaken);
            FTakenPos = 0;
        }
        BlockUntil(l, [&] { return FWake || !FQueue.empty() || FTakenPos < FTaken.size(); });
        if (FWake) {
            FWake = false;
            status = psWake;
        } else if (FTakenPos == FTaken.size()) {
            FTaken.swap(FQueue);
            FTakenPos = 0;
        }
    }
    if (!KeepReading) StopReading();
    if (status == psWake) return psWake;
    // From here on only this thread touches FTaken: no lock while packing.
    TChange& first = FTaken[FTakenPos];
    switch (first.Kind) {
    case TChange::ckOverflow:
        Delivered(1, Cost(first));
        ++FTakenPos;
        return psOverflow;
    case TChange::ckFolderLost:
        Delivered(1, Cost(first));
        ++FTakenPos;
        return psFolderLost;
    case TChange::ckDirAdded:
    case TChange::ckDirRemoved:
    case TChange::ckWatchGone:
        // The source's own, never posted; a worker woken by one waits again.
        Delivered(1, Cost(first));
        ++FTakenPos;
        return psWake;
    case TChange::ckRecord:
        break;
    }
    TRecordWriter writer(Buffer, Size);
    std::size_t bytes = 0;
    while (FTakenPos < FTaken.size() && FTaken[FTakenPos].Kind == TChange::ckRecord &&
           writer.Add(FTaken[FTakenPos].Action, FTaken[FTakenPos].Name)) {
        bytes += Cost(FTaken[FTakenPos]);
        // Its name's memory goes now, not with the whole batch.
        FTaken[FTakenPos] = TChange();
        ++FTakenPos;
    }
    if (writer.Count() == 0) {
        // A record larger than the whole buffer cannot be delivered; report it
        // as lost rather than block the queue behind it.
        Delivered(1, Cost(FTaken[FTakenPos]));
        ++FTakenPos;
        return psOverflow;
    }
    Delivered(writer.Count(), bytes);
    Bytes = static_cast<std::uint32_t>(writer.Bytes());
    return psRecords;
}

void TChangePort::StopReading()
{
    if (FReader) FReader->ReleaseRole(this);
}

void TChangePort::Block(const std::function<bool()>& Done)
{
    std::unique_lock l(FLock);
    BlockUntil(l, Done);
}

void TChangePort::Notify(bool Failed)
{
    std::lock_guard l(FLock);
    if (!FPolling) FCv.notify_all();
    else if (Failed || FWake || FCount.load() > 0) FReader->KickHolder();
}

bool TChangePort::Ready() const
{
    std::lock_guard l(FLock);
    return FWake || (!FDetached && FCount.load() > 0);
}

void TChangePort::Wake()
{
    std::lock_guard l(FLock);
    FWake = true;
    Signal();
}

void TChangePort::Post(TChange Change)
{
    if (!FWaitWritten && Change.Kind == TChange::ckRecord) {
        if (Change.Action == FILE_ACTION_WRITE_CLOSED || Change.Action == FILE_ACTION_LOOK_AGAIN) return;
        if (Change.Action == FILE_ACTION_MOVED_IN || Change.Action == FILE_ACTION_FOUND)
            Change.Action = FILE_ACTION_ADDED;
    }
    const std::size_t cost = Cost(Change);
    {
        std::lock_guard l(FLock);
        if (FDetached) return;
        if (FRefusing && FBytes.load() < FBound / 2) FRefusing = false;
        // A folder loss is never refused: without it the worker would not
        // know that its watch is gone.
        if (Change.Kind != TChange::ckFolderLost) {
            // Past the bound one overflow has been queued after what is kept;
            // a kernel overflow meanwhile says nothing more.
            if (FRefusing) return;
            if (FBytes.load() + cost > FBound) {
                FRefusing = true;
                Change = {TChange::ckOverflow, 0, {}};
            }
        }
        const std::size_t queued = Cost(Change);
        FQueue.push_back(std::move(Change));
        FCount.fetch_add(1);
        FBytes.fetch_add(queued);
        Signal();
    }
}

void TChangePort::Detach()
{
    std::vector<TChange> dropped;
    {
        std::lock_guard l(FLock);
        FDetached = true;
        dropped.swap(FQueue);
    }
    // Counted and freed outside the lock: a big queue takes a while.
    std::size_t bytes = 0;
    for (const TChange& c : dropped) bytes += Cost(c);
    Delivered(dropped.size(), bytes);
}

bool TChangePort::Detached() const { return FDetached; }

TInotifySource::TInotifySource() = default;

TInotifySource::~TInotifySource()
{
    if (FReaderStarted) {
        {
            std::lock_guard l(FRoleLock);
            FStopping = true;
        }
        FRoleCv.notify_all();
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(FWakeFd, &one, sizeof one);
        pthread_join(FReader, nullptr);
    }
    if (FHolderWakeFd >= 0) close(FHolderWakeFd);
    if (FWakeFd >= 0) close(FWakeFd);
    if (FFd >= 0) close(FFd);
}

TInotifySource& InotifySource()
{
    // Never destroyed: the reader may be inside a read when the process ends.
    static TInotifySource* source = new TInotifySource;
    return *source;
}

bool TInotifySource::StartReader(int& Error)
{
    FFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (FFd < 0) {
        Error = errno;
        return false;
    }
    FWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    FHolderWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Normal priority whoever opens first: an idle reader would fall behind
    // the kernel's queue as soon as the machine is busy.
    const int rc = FWakeFd < 0 || FHolderWakeFd < 0
                       ? errno
                       : CreateNormalThread(&FReader, &TInotifySource::ReaderMain, this);
    if (rc != 0) {
        Error = rc;
        if (FHolderWakeFd >= 0) close(FHolderWakeFd);
        if (FWakeFd >= 0) close(FWakeFd);
        close(FFd);
        FHolderWakeFd = FWakeFd = FFd = -1;
        return false;
    }
    FReaderStarted = true;
    return true;
}

struct TFolderAwait {
    std::string Path; // the missing folder
    std::function<void()> OnBack;
    // Under the source's lock:
    int Wd = -1;         // the ancestor watched, -1 none
    std::u16string Next; // the name awaited in it
    bool Over = false;   // the folder came, or the wait was given up
};

std::shared_ptr<TChangePort> TInotifySource::Open(const std::string& Dir, const TWatchFlags& Flags,
                                                  int& Error)
{
    return OpenTree(Dir, Flags, false, Error);
}

std::shared_ptr<TChangePort> TInotifySource::OpenPresent(const std::string& Dir, const TWatchFlags& Flags,
                                                         int& Error)
{
    return OpenTree(Dir, Flags, true, Error);
}

std::shared_ptr<TChangePort> TInotifySource::OpenTree(const std::string& Dir, const TWatchFlags& Flags,
                                                      bool Present, int& Error)
{
    Error = 0;
    const bool walk = Flags.Subtree || Present;
    std::shared_ptr<TChangePort> port;
    {
        // The port's window is open before its first watch is, so that every
        // event the reader routes to it meanwhile is seen by the reads below.
        std::unique_lock conv(FConvLock, std::defer_lock);
        if (walk) conv.lock();
        std::lock_guard l(FLock);
        if (!FReaderStarted && !StartReader(Error)) return nullptr;
        // Under the lock, so the reader cannot look up an event of the new
        // watch before the watch is in the table.
        const int wd = AddWatch(Dir, Flags);
        if (wd < 0) {
            const int error = errno;
            if (error == ENOTDIR) return std::make_shared<TChangePort>(ENOTDIR);
            Error = error;
            return nullptr;
        }
        port = std::make_shared<TChangePort>();
        port->FWd = wd;
        port->FReader = this;
        port->FWaitWritten = Flags.WaitWritten;
        FWatches[wd].Links.push_back({port, {}});
        // A port on one folder that is not read has one watch, its FWd, and
        // needs nothing more: thousands of plain entries keep no tree each.
        if (walk) {
            TTree& tree = FTrees[port.get()];
            tree.Top = !Dir.empty() && Dir.back() == '/' ? Dir : Dir + '/';
            tree.Flags = Flags;
            tree.Dirs.emplace(wd, std::string());
            ++FWindows[port.get()].Reading;
        }
    }
    if (walk) {
        Walk(port, std::string(), Present, false);
        {
            std::lock_guard conv(FConvLock);
            TWindow& window = FWindows[port.get()];
            --window.Reading;
            window.Done = std::chrono::steady_clock::now();
        }
        // The reader may wait without a time limit: it must learn when the
        // window is due to close.
        WakeReaders();
    }
    return port;
}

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

int TInotifySource::AddWatch(const std::string& Path, const TWatchFlags& Flags, std::uint32_t Extra)
{
    // Added to what the watch asks for already: one folder may be the folder
    // of several ports, and of a wait, and one of them may need closes.
    const int wd = inotify_add_watch(FFd, Path.c_str(), MaskFor(Flags) | Extra | IN_MASK_ADD);
    if (wd >= 0) {
        TKernelWatch& watch = FWatches[wd];
        if (watch.Path.empty()) watch.Path = Path;
    }
    return wd;
}

void TInotifySource::LowerMask(int Wd)
{
    const auto it = FWatches.find(Wd);
    if (it == FWatches.end() || it->second.Path.empty()) return;
    const std::string path = it->second.Path;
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

void TInotifySource::DropPort(const TChangePort* Port, int Wd)
{
    const auto tree = FTrees.find(Port);
    if (tree == FTrees.end()) {
        if (Wd >= 0) Unlink(Wd, Port);
        return;
    }
    const std::unordered_map<int, std::string> dirs = std::move(tree->second.Dirs);
    FTrees.erase(tree);
    for (const auto& [wd, below] : dirs) Unlink(wd, Port);
}

void TInotifySource::DropBelow(const TChangePort* Port, const std::string& Below)
{
    const auto tree = FTrees.find(Port);
    if (tree == FTrees.end()) return;
    auto& dirs = tree->second.Dirs;
    std::vector<int> gone;
    for (const auto& [wd, below] : dirs)
        if (below.compare(0, Below.size(), Below) == 0) gone.push_back(wd);
    for (const int wd : gone) {
        dirs.erase(wd);
        Unlink(wd, Port);
    }
}

void TInotifySource::Close(const std::shared_ptr<TChangePort>& Port)
{
    if (!Port) return;
    // First, and outside the table's lock: dropping a big queue takes a while,
    // and a detached port refuses what the reader may still post to it.
    Port->Detach();
    // Another port may be made at this one's address later.
    std::lock_guard conv(FConvLock);
    FWindows.erase(Port.get());
    std::lock_guard l(FLock);
    DropPort(Port.get(), std::exchange(Port->FWd, -1));
}

bool TInotifySource::Resolve(const std::shared_ptr<TFolderAwait>& Await)
{
    TFolderAwait& a = *Await;
    const auto unlinkAwait = [&] {
        if (a.Wd < 0) return;
        const auto it = FWatches.find(a.Wd);
        const int wd = a.Wd;
        a.Wd = -1;
        if (it == FWatches.end()) return;
        auto& awaits = it->second.Awaits;
        awaits.erase(std::remove(awaits.begin(), awaits.end(), Await), awaits.end());
        DropIfUnused(wd);
    };
    unlinkAwait();
    if (a.Over) return false;
    // Each round that finds the next name made between the look and the
    // watch goes one folder deeper; a path has only so many.
    for (std::size_t round = 0; round <= a.Path.size(); ++round) {
        std::string have = !a.Path.empty() && a.Path[0] == '/' ? "/" : "";
        std::string next;
        for (std::size_t pos = have.size(); pos < a.Path.size();) {
            std::size_t end = a.Path.find('/', pos);
            if (end == std::string::npos) end = a.Path.size();
            if (end > pos) {
                const std::string name = a.Path.substr(pos, end - pos);
                struct stat st;
                if (stat((have + name).c_str(), &st) != 0) {
                    next = name;
                    break;
                }
                // Something else in the way: the open tells what.
                if (!S_ISDIR(st.st_mode)) break;
                have += name + '/';
            }
            pos = end + 1;
        }
        if (next.empty()) {
            a.Over = true;
            return true;
        }
        const int wd = AddWatch(have.empty() ? "." : have, {});
        // No ancestor can be watched (no right, the limit of watches): the
        // caller's retry is left.
        if (wd < 0) return false;
        FWatches[wd].Awaits.push_back(Await);
        a.Wd = wd;
        a.Next = NameToUtf16(next);
        struct stat st;
        if (stat((have + next).c_str(), &st) != 0) return false;
        // Made between the look and the watch: its event came before.
        unlinkAwait();
    }
    return false;
}

void TInotifySource::Reresolve(int Wd, const std::u16string* Name, std::vector<std::shared_ptr<TFolderAwait>>& Fired)
{
    std::lock_guard l(FLock);
    const auto it = FWatches.find(Wd);
    if (it == FWatches.end() || it->second.Awaits.empty()) return;
    std::vector<std::shared_ptr<TFolderAwait>> due;
    for (const auto& a : it->second.Awaits)
        if (!Name || a->Next == *Name) due.push_back(a);
    for (const auto& a : due)
        if (Resolve(a)) Fired.push_back(a);
}

std::shared_ptr<TFolderAwait> TInotifySource::Await(const std::string& Dir, std::function<void()> OnBack)
{
    auto await = std::make_shared<TFolderAwait>();
    await->Path = Dir;
    await->OnBack = std::move(OnBack);
    {
        std::lock_guard l(FLock);
        int error = 0;
        if (!FReaderStarted && !StartReader(error)) return nullptr;
        if (!Resolve(await)) return await->Wd < 0 ? nullptr : await;
    }
    await->OnBack();
    return await;
}

void TInotifySource::CancelAwait(const std::shared_ptr<TFolderAwait>& Await)
{
    if (!Await) return;
    std::lock_guard l(FLock);
    Await->Over = true;
    if (Await->Wd < 0) return;
    const int wd = Await->Wd;
    Await->Wd = -1;
    const auto it = FWatches.find(wd);
    if (it == FWatches.end()) return;
    auto& awaits = it->second.Awaits;
    awaits.erase(std::remove(awaits.begin(), awaits.end(), Await), awaits.end());
    DropIfUnused(wd);
}

void TInotifySource::Route(const std::vector<TRoutedChange>& Changes)
{
    // The links of one watch, looked up once for a run of its changes: the
    // table's lock is held for one lookup, never while posting. A port closed
    // meanwhile is detached and refuses what is posted to it.
    std::vector<TLink> links;
    bool awaited = false;
    int linksOf = -1;
    std::vector<std::shared_ptr<TFolderAwait>> fired;
    for (const TRoutedChange& rc : Changes) {
        const TChange& change = rc.Change;
        if (rc.Wd == -1) {
            // The kernel's overflow goes to every port once; rare, so the copy
            // of the whole table it needs is paid only then. The lost events
            // may have made a missing folder: every wait looks again.
            std::vector<std::shared_ptr<TChangePort>> ports, trees;
            std::vector<int> awaitedWds;
            {
                std::lock_guard l(FLock);
                for (auto& [wd, watch] : FWatches) {
                    for (const TLink& link : watch.Links) {
                        if (!link.Prefix.empty()) continue;
                        ports.push_back(link.Port);
                        const auto tree = FTrees.find(link.Port.get());
                        if (tree != FTrees.end() && tree->second.Flags.Subtree) trees.push_back(link.Port);
                    }
                    if (!watch.Awaits.empty()) awaitedWds.push_back(wd);
                }
            }
            linksOf = -1;
            for (auto& port : ports) port->Post(change);
            for (const int wd : awaitedWds) Reresolve(wd, nullptr, fired);
            // Folders made meanwhile would stay unwatched for good: each tree
            // is walked again. Their files are among what was lost.
            for (auto& port : trees) Walk(port, std::string(), false, true);
            continue;
        }
        switch (change.Kind) {
        case TChange::ckFolderLost:
        case TChange::ckWatchGone: {
            // The watch is over for every port whose own folder it is. A
            // folder that moved away still has its kernel watch: remove it,
            // so its descriptor is gone for good and a reopen of the path
            // gets a new one. A folder below a tree is kept or dropped by its
            // parent's events; when the kernel ends its watch, that is all.
            std::vector<std::shared_ptr<TChangePort>> lost;
            {
                std::lock_guard l(FLock);
                auto it = FWatches.find(rc.Wd);
                if (it != FWatches.end()) {
                    const std::vector<TLink> was = it->second.Links;
                    for (const TLink& link : was) {
                        if (!link.Prefix.empty()) continue;
                        lost.push_back(link.Port);
                        DropPort(link.Port.get(), std::exchange(link.Port->FWd, -1));
                        FWindows.erase(link.Port.get());
                    }
                    it = FWatches.find(rc.Wd);
                }
                std::vector<std::shared_ptr<TFolderAwait>> redo;
                if (it != FWatches.end()) {
                    if (change.Kind == TChange::ckWatchGone) {
                        for (const TLink& link : it->second.Links) {
                            const auto tree = FTrees.find(link.Port.get());
                            if (tree != FTrees.end()) tree->second.Dirs.erase(rc.Wd);
                        }
                        it->second.Links.clear();
                    }
                    redo = std::move(it->second.Awaits);
                    it->second.Awaits.clear();
                    for (const auto& a : redo) a->Wd = -1;
                    DropIfUnused(rc.Wd);
                }
                for (const auto& a : redo)
                    if (Resolve(a)) fired.push_back(a);
            }
            linksOf = -1;
            for (auto& port : lost) port->Post({TChange::ckFolderLost, 0, {}});
            continue;
        }
        case TChange::ckDirAdded: {
            std::vector<std::pair<std::shared_ptr<TChangePort>, std::string>> walks;
            {
                std::lock_guard l(FLock);
                const auto it = FWatches.find(rc.Wd);
                if (it != FWatches.end())
                    for (const TLink& link : it->second.Links) {
                        const auto tree = FTrees.find(link.Port.get());
                        if (tree == FTrees.end() || !tree->second.Flags.Subtree) continue;
                        const auto dir = tree->second.Dirs.find(rc.Wd);
                        if (dir == tree->second.Dirs.end()) continue;
                        walks.emplace_back(link.Port, dir->second + NameToBytes(change.Name) + '/');
                    }
            }
            Reresolve(rc.Wd, &change.Name, fired);
            // A new folder's files are reported, also those made before its
            // watch was set up.
            for (const auto& [port, below] : walks) Walk(port, below, true, true);
            linksOf = -1;
            continue;
        }
        case TChange::ckDirRemoved: {
            std::vector<std::pair<std::shared_ptr<TChangePort>, std::u16string>> gone;
            {
                std::lock_guard l(FLock);
                const auto it = FWatches.find(rc.Wd);
                if (it != FWatches.end()) {
                    const std::vector<TLink> was = it->second.Links;
                    for (const TLink& link : was) {
                        const auto tree = FTrees.find(link.Port.get());
                        if (tree == FTrees.end() || !tree->second.Flags.Subtree) continue;
                        const auto dir = tree->second.Dirs.find(rc.Wd);
                        if (dir == tree->second.Dirs.end()) continue;
                        DropBelow(link.Port.get(), dir->second + NameToBytes(change.Name) + '/');
                        gone.emplace_back(link.Port, link.Prefix + change.Name + u'/');
                    }
                }
            }
            // A folder's path with its '/' is no file's name: the watcher
            // reads it as "everything known below here went".
            for (auto& [port, path] : gone) Deliver(*port, {TChange::ckRecord, FILE_ACTION_REMOVED, path});
            linksOf = -1;
            continue;
        }
        case TChange::ckRecord:
        case TChange::ckOverflow:
            break;
        }
        if (rc.Wd != linksOf) {
            std::lock_guard l(FLock);
            const auto it = FWatches.find(rc.Wd);
            if (it == FWatches.end()) {
                links.clear();
                awaited = false;
            } else {
                links = it->second.Links;
                awaited = !it->second.Awaits.empty();
            }
            linksOf = rc.Wd;
        }
        // A file (or a link) where a missing folder is awaited: the open
        // tells what it is.
        if (awaited && (change.Action == FILE_ACTION_ADDED || change.Action == FILE_ACTION_RENAMED_NEW_NAME)) {
            Reresolve(rc.Wd, &change.Name, fired);
            linksOf = -1;
        }
        for (const TLink& link : links) {
            if (link.Prefix.empty()) {
                Deliver(*link.Port, change);
            } else {
                TChange named = change;
                named.Name = link.Prefix + change.Name;
                Deliver(*link.Port, std::move(named));
            }
        }
    }
    for (const auto& a : fired) a->OnBack();
}

void TInotifySource::Inject(const std::vector<TInotifyEvent>& Events)
{
    std::vector<TRoutedChange> out;
    std::lock_guard l(FConvLock);
    FConverter.Feed(Events, std::chrono::steady_clock::now(), out);
    Route(out);
}

void TInotifySource::InjectReaderFailure(int Error)
{
    FInjectedFailure = Error;
    WakeReaders();
}

std::size_t TInotifySource::KernelWatchCount() const
{
    std::lock_guard l(FLock);
    return FWatches.size();
}

std::size_t TInotifySource::AwaitCount() const
{
    std::lock_guard l(FLock);
    std::size_t count = 0;
    for (const auto& [wd, watch] : FWatches) count += watch.Awaits.size();
    return count;
}

void* TInotifySource::ReaderMain(void* Self)
{
    static_cast<TInotifySource*>(Self)->ReaderLoop();
    return nullptr;
}

bool TInotifySource::TakeWake(int WakeFd)
{
    std::uint64_t count;
    [[maybe_unused]] const ssize_t n = read(WakeFd, &count, sizeof count);
    return !FStopping;
}

bool TInotifySource::ReaderFailed(int Error, int WakeFd)
{
    FReaderError = Error;
    ++FReaderFailures;
    // A short pause, so that a failure that persists does not spin; the wake
    // descriptor still ends it at once when the source stops.
    pollfd wake = {WakeFd, POLLIN, 0};
    const int n = poll(&wake, 1, static_cast<int>(ReaderRetry.count()));
    if (n > 0 && (wake.revents & POLLIN)) return TakeWake(WakeFd);
    return !FStopping;
}

bool TInotifySource::TakeRole(TChangePort* Port)
{
    std::lock_guard l(FRoleLock);
    if (FStopping) return false;
    // The reader thread may still be in its poll; it sees the new holder when
    // it wakes and leaves the reading to it. Reads are serialised by
    // FConvLock, so the two never split the kernel's order meanwhile.
    if (!FHolder) FHolder = Port;
    return FHolder == Port;
}

void TInotifySource::ReleaseRole(TChangePort* Port)
{
    {
        std::lock_guard l(FRoleLock);
        if (FHolder != Port) return;
        FHolder = nullptr;
    }
    FRoleCv.notify_all();
}

void TInotifySource::KickHolder()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(FHolderWakeFd, &one, sizeof one);
}

void TInotifySource::WakeReaders()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(FWakeFd, &one, sizeof one);
    KickHolder();
}

void TInotifySource::ReadStep(TChangePort* Port)
{
    // Only the holder polls FHolderWakeFd, so a kick meant for it is never
    // taken by another thread; a kick left over from an earlier holder costs
    // the next one a spurious wake, nothing more.
    const int wakeFd = Port ? FHolderWakeFd : FWakeFd;
    int timeout = -1;
    {
        std::lock_guard l(FConvLock);
        std::optional<std::chrono::steady_clock::time_point> due;
        if (FConverter.HasPending()) due = FConverter.OldestPending() + PairWait;
        for (const auto& [port, window] : FWindows)
            if (window.Reading == 0 && (!due || window.Done + PairWait < *due)) due = window.Done + PairWait;
        if (due) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - std::chrono::steady_clock::now());
            timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
        }
    }
    pollfd fds[2] = {{FFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int n = poll(fds, 2, timeout);
    // When the kernel's queue was last seen empty: every event made before
    // then has been routed.
    auto drained = std::chrono::steady_clock::now();
    if (n < 0) {
        if (errno != EINTR) ReaderFailed(errno, wakeFd);
        return;
    }
    if (n > 0 && (fds[1].revents & POLLIN)) {
        if (!TakeWake(wakeFd)) return;
        if (const int injected = FInjectedFailure.exchange(0); injected != 0) {
            ReaderFailed(injected, wakeFd);
            return;
        }
    }
    if (!Port) {
        // A worker took the role while this thread waited: it reads now.
        std::lock_guard l(FRoleLock);
        if (FHolder) return;
    }
    if (n > 0 && (fds[0].revents & (POLLERR | POLLNVAL))) {
        ReaderFailed(fds[0].revents & POLLNVAL ? EBADF : EIO, wakeFd);
        return;
    }
    int failed = 0;
    std::vector<TRoutedChange> out;
    std::unique_lock l(FConvLock);
    // What the holder routes to its own port needs no kick: it looks at its
    // queue as soon as this returns.
    tRouting = Port;
    if (n > 0 && (fds[0].revents & POLLIN)) {
        // Room for many events per read: the kernel's queue is drained at
        // once, so a burst does not overflow it while watchers are slow or
        // paused. A read that left room for the largest event took all there
        // was: the read after it could only answer EAGAIN.
        if (FReadBuffer.empty()) FReadBuffer.resize(256 * 1024);
        constexpr std::size_t largest = sizeof(inotify_event) + NAME_MAX + 1;
        for (;;) {
            drained = std::chrono::steady_clock::now();
            const ssize_t got = read(FFd, FReadBuffer.data(), FReadBuffer.size());
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && errno != EAGAIN) failed = errno;
            if (got <= 0) break;
            const auto events = SplitInotifyBytes(FReadBuffer.data(), std::size_t(got));
            out.clear();
            FConverter.Feed(events, std::chrono::steady_clock::now(), out);
            Route(out);
            if (FReadBuffer.size() - std::size_t(got) >= largest) break;
        }
    }
    if (FConverter.HasPending()) {
        out.clear();
        FConverter.Expire(std::chrono::steady_clock::now() - PairWait, out);
        Route(out);
    }
    ExpireWindows(drained - PairWait);
    tRouting = nullptr;
    l.unlock();
    if (failed) ReaderFailed(failed, wakeFd);
}

void TInotifySource::ReaderLoop()
{
    for (;;) {
        {
            std::unique_lock l(FRoleLock);
            FRoleCv.wait(l, [&] { return !FHolder || FStopping; });
            if (FStopping) return;
        }
        ReadStep(nullptr);
    }
}
