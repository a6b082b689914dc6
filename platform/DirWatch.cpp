#include "DirWatch.h"

#include "Text.h"
#include "Thread.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

constexpr std::uint32_t SelfLossMask = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;
// What every kernel watch asks for: file names appearing, disappearing and
// renamed (a creation time cannot be set on Linux, so nothing maps to action
// 3), and the folder itself going away.
constexpr std::uint32_t WatchMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

TRoutedChange Record(int Wd, std::uint32_t Action, std::u16string Name)
{
    return {Wd, {TChange::ckRecord, Action, std::move(Name)}};
}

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
        // Any other event of the same folder shows that a held half was alone,
        // and it goes out first so the folder's order is kept.
        if (const std::ptrdiff_t held = heldOn(ev.Wd); held >= 0) Release(std::size_t(held), Out);

        if (ev.Mask & SelfLossMask) {
            Out.push_back({ev.Wd, {TChange::ckFolderLost, 0, {}}});
        } else if (isDir) {
            // Folder names are not reported, whether created, deleted or moved.
        } else if (ev.Mask & IN_CREATE) {
            Out.push_back(Record(ev.Wd, FILE_ACTION_ADDED, NameToUtf16(ev.Name)));
        } else if (ev.Mask & IN_DELETE) {
            Out.push_back(Record(ev.Wd, FILE_ACTION_REMOVED, NameToUtf16(ev.Name)));
        } else if (ev.Mask & IN_MOVED_TO) {
            Out.push_back(Record(ev.Wd, FILE_ACTION_ADDED, NameToUtf16(ev.Name)));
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

TChangePort::TStatus TChangePort::Wait(unsigned char* Buffer, std::size_t Size, std::uint32_t& Bytes)
{
    Bytes = 0;
    // Declared before the lock, so that what a detached port drops is freed
    // after the lock is released.
    std::deque<TChange> dropped;
    {
        std::unique_lock l(FLock);
        if (FDetached) dropped.swap(FTaken);
        FCv.wait(l, [&] { return FWake || !FQueue.empty() || !FTaken.empty(); });
        if (FWake) {
            FWake = false;
            return psWake;
        }
        if (FTaken.empty()) FTaken.swap(FQueue);
    }
    // From here on only this thread touches FTaken: no lock while packing.
    switch (FTaken.front().Kind) {
    case TChange::ckOverflow:
        Delivered(1, Cost(FTaken.front()));
        FTaken.pop_front();
        return psOverflow;
    case TChange::ckFolderLost:
        Delivered(1, Cost(FTaken.front()));
        FTaken.pop_front();
        return psFolderLost;
    case TChange::ckRecord:
        break;
    }
    TRecordWriter writer(Buffer, Size);
    std::size_t bytes = 0;
    while (!FTaken.empty() && FTaken.front().Kind == TChange::ckRecord &&
           writer.Add(FTaken.front().Action, FTaken.front().Name)) {
        bytes += Cost(FTaken.front());
        FTaken.pop_front();
    }
    if (writer.Count() == 0) {
        // A record larger than the whole buffer cannot be delivered; report it
        // as lost rather than block the queue behind it.
        Delivered(1, Cost(FTaken.front()));
        FTaken.pop_front();
        return psOverflow;
    }
    Delivered(writer.Count(), bytes);
    Bytes = static_cast<std::uint32_t>(writer.Bytes());
    return psRecords;
}

bool TChangePort::Ready() const
{
    std::lock_guard l(FLock);
    return FWake || (!FDetached && FCount.load() > 0);
}

void TChangePort::Wake()
{
    {
        std::lock_guard l(FLock);
        FWake = true;
    }
    FCv.notify_all();
}

void TChangePort::Post(TChange Change)
{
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
    }
    FCv.notify_all();
}

void TChangePort::Detach()
{
    std::deque<TChange> dropped;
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
        FStopping = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(FWakeFd, &one, sizeof one);
        pthread_join(FReader, nullptr);
    }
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
    if (FWakeFd < 0) {
        Error = errno;
        close(FFd);
        FFd = -1;
        return false;
    }
    // Normal priority whoever opens first: an idle reader would fall behind
    // the kernel's queue as soon as the machine is busy.
    const int rc = CreateNormalThread(&FReader, &TInotifySource::ReaderMain, this);
    if (rc != 0) {
        Error = rc;
        close(FWakeFd);
        close(FFd);
        FWakeFd = FFd = -1;
        return false;
    }
    FReaderStarted = true;
    return true;
}

std::shared_ptr<TChangePort> TInotifySource::Open(const std::string& Dir, const TWatchFlags&,
                                                  int& Error)
{
    Error = 0;
    std::lock_guard l(FLock);
    if (!FReaderStarted && !StartReader(Error)) return nullptr;
    // Under the lock, so the reader cannot look up an event of the new watch
    // before the watch is in the table.
    const int wd = inotify_add_watch(FFd, Dir.c_str(), WatchMask);
    if (wd < 0) {
        const int error = errno;
        if (error == ENOTDIR) return std::make_shared<TChangePort>(ENOTDIR);
        Error = error;
        return nullptr;
    }
    auto port = std::make_shared<TChangePort>();
    port->FWd = wd;
    FWatches[wd].Ports.push_back(port);
    return port;
}

void TInotifySource::Close(const std::shared_ptr<TChangePort>& Port)
{
    if (!Port) return;
    // First, and outside the table's lock: dropping a big queue takes a while,
    // and a detached port refuses what the reader may still post to it.
    Port->Detach();
    std::lock_guard l(FLock);
    const int wd = Port->FWd;
    Port->FWd = -1;
    if (wd < 0) return;
    const auto it = FWatches.find(wd);
    if (it == FWatches.end()) return;
    auto& ports = it->second.Ports;
    ports.erase(std::remove(ports.begin(), ports.end(), Port), ports.end());
    if (ports.empty()) {
        // The IN_IGNORED this causes finds no entry and goes nowhere; a later
        // open of the same folder gets a new descriptor.
        inotify_rm_watch(FFd, wd);
        FWatches.erase(it);
    }
}

void TInotifySource::Route(const std::vector<TRoutedChange>& Changes)
{
    // The ports of one watch, looked up once for a run of its changes: the
    // table's lock is held for one lookup, never while posting. A port closed
    // meanwhile is detached and refuses what is posted to it.
    std::vector<std::shared_ptr<TChangePort>> ports;
    int portsOf = -1;
    for (const TRoutedChange& rc : Changes) {
        if (rc.Wd == -1) {
            // The kernel's overflow goes to every port; rare, so the copy of
            // the whole table it needs is paid only then.
            {
                std::lock_guard l(FLock);
                ports.clear();
                for (auto& [wd, watch] : FWatches) ports.insert(ports.end(), watch.Ports.begin(), watch.Ports.end());
            }
            portsOf = -1;
            for (auto& port : ports) port->Post(rc.Change);
            continue;
        }
        if (rc.Change.Kind == TChange::ckFolderLost) {
            // The watch is over for every port on it. A folder that moved away
            // still has its kernel watch: remove it, so its descriptor is gone
            // for good and a reopen of the path gets a new one.
            {
                std::lock_guard l(FLock);
                ports.clear();
                const auto it = FWatches.find(rc.Wd);
                if (it != FWatches.end()) {
                    ports = std::move(it->second.Ports);
                    for (auto& port : ports) port->FWd = -1;
                    inotify_rm_watch(FFd, rc.Wd);
                    FWatches.erase(it);
                }
            }
            portsOf = -1;
            for (auto& port : ports) port->Post(rc.Change);
            continue;
        }
        if (rc.Wd != portsOf) {
            std::lock_guard l(FLock);
            const auto it = FWatches.find(rc.Wd);
            if (it == FWatches.end()) ports.clear();
            else ports = it->second.Ports;
            portsOf = rc.Wd;
        }
        for (auto& port : ports) port->Post(rc.Change);
    }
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
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(FWakeFd, &one, sizeof one);
}

std::size_t TInotifySource::KernelWatchCount() const
{
    std::lock_guard l(FLock);
    return FWatches.size();
}

void* TInotifySource::ReaderMain(void* Self)
{
    static_cast<TInotifySource*>(Self)->ReaderLoop();
    return nullptr;
}

bool TInotifySource::TakeWake()
{
    std::uint64_t count;
    [[maybe_unused]] const ssize_t n = read(FWakeFd, &count, sizeof count);
    return !FStopping;
}

bool TInotifySource::ReaderFailed(int Error)
{
    FReaderError = Error;
    ++FReaderFailures;
    // A short pause, so that a failure that persists does not spin; the wake
    // descriptor still ends it at once when the source stops.
    pollfd wake = {FWakeFd, POLLIN, 0};
    const int n = poll(&wake, 1, static_cast<int>(ReaderRetry.count()));
    if (n > 0 && (wake.revents & POLLIN)) return TakeWake();
    return !FStopping;
}

void TInotifySource::ReaderLoop()
{
    // Room for many events per read: the kernel's queue is drained at once, so
    // a burst does not overflow it while watchers are slow or paused.
    std::vector<char> buffer(256 * 1024);
    std::vector<TRoutedChange> out;
    for (;;) {
        int timeout = -1;
        {
            std::lock_guard l(FConvLock);
            if (FConverter.HasPending()) {
                const auto due = FConverter.OldestPending() + PairWait;
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                    due - std::chrono::steady_clock::now());
                timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
            }
        }
        pollfd fds[2] = {{FFd, POLLIN, 0}, {FWakeFd, POLLIN, 0}};
        const int n = poll(fds, 2, timeout);
        if (n < 0) {
            if (errno != EINTR && !ReaderFailed(errno)) return;
            continue;
        }
        if (n > 0 && (fds[1].revents & POLLIN)) {
            if (!TakeWake()) return;
            if (const int injected = FInjectedFailure.exchange(0); injected != 0) {
                if (!ReaderFailed(injected)) return;
                continue;
            }
        }
        if (n > 0 && (fds[0].revents & (POLLERR | POLLNVAL))) {
            if (!ReaderFailed(fds[0].revents & POLLNVAL ? EBADF : EIO)) return;
            continue;
        }
        if (n > 0 && (fds[0].revents & POLLIN)) {
            for (;;) {
                const ssize_t got = read(FFd, buffer.data(), buffer.size());
                if (got < 0 && errno == EINTR) continue;
                if (got < 0 && errno != EAGAIN) {
                    if (!ReaderFailed(errno)) return;
                    break;
                }
                if (got <= 0) break;
                const auto events = SplitInotifyBytes(buffer.data(), std::size_t(got));
                out.clear();
                std::lock_guard l(FConvLock);
                FConverter.Feed(events, std::chrono::steady_clock::now(), out);
                Route(out);
            }
        }
        out.clear();
        std::lock_guard l(FConvLock);
        FConverter.Expire(std::chrono::steady_clock::now() - PairWait, out);
        Route(out);
    }
}
