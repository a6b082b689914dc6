// The inotify source's opening and closing of ports, and its hooks for tests.
#include "InotifySource.h"

#include "FolderPoll.h"
#include "Text.h"

#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>
#include <utility>

TInotifySource::TInotifySource() = default;

TInotifySource::~TInotifySource()
{
    if (FReaderStarted) {
        {
            TLockGuard l(FRoleLock);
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

std::shared_ptr<TChangePort> TInotifySource::Open(const std::string& Dir, const TWatchFlags& Flags, int& Error)
{
    std::shared_ptr<TChangePort> port = OpenTree(Dir, Flags, false, Error);
    StartPoll(port, Dir, Flags);
    return port;
}

std::shared_ptr<TChangePort> TInotifySource::OpenPresent(const std::string& Dir, const TWatchFlags& Flags, int& Error)
{
    // Its poll's first picture comes after the read that reports what the
    // folder holds: nothing is reported twice.
    std::shared_ptr<TChangePort> port = OpenTree(Dir, Flags, true, Error);
    StartPoll(port, Dir, Flags);
    return port;
}

void TInotifySource::StartPoll(const std::shared_ptr<TChangePort>& Port, const std::string& Dir,
                               const TWatchFlags& Flags)
{
    if (!Port || Port->Request() != 0) return;
    std::string reason;
    bool remote;
    const int period = TFolderPoll::PeriodFor(Dir, Flags, reason, remote);
    if (period <= 0) return;
    std::shared_ptr<TFolderPoll> poll = TFolderPoll::Start(*this, Port, WithTrailingSlash(Dir), Flags, period);
    // Without a thread the folder is watched as any other: what inotify
    // reports is all there is.
    if (!poll) return;
    Port->FPollPeriod = period;
    Port->FPollReason = std::move(reason);
    Port->FPollRemote = remote;
    TLockGuard conv(FConvLock);
    Port->FPoll = std::move(poll);
}

std::shared_ptr<TChangePort> TInotifySource::AddPort(const std::string& Dir, const TWatchFlags& Flags, int& Error)
{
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
    auto port = std::make_shared<TChangePort>();
    port->FWd = wd;
    port->FReader = this;
    port->FWaitWritten = Flags.WaitWritten;
    FWatches[wd].Links.push_back({port, {}});
    return port;
}

std::shared_ptr<TChangePort> TInotifySource::OpenTree(const std::string& Dir, const TWatchFlags& Flags, bool Present,
                                                      int& Error)
{
    Error = 0;
    // A port on one folder that is not read has one watch, its FWd, and
    // needs nothing more: thousands of plain entries keep no tree each.
    if (!Flags.Subtree && !Present) {
        TLockGuard l(FLock);
        return AddPort(Dir, Flags, Error);
    }
    std::shared_ptr<TChangePort> port;
    {
        // The port's window is open before its first watch is, so that every
        // event the reader routes to it meanwhile is seen by the reads below.
        TLockGuard conv(FConvLock);
        TLockGuard l(FLock);
        port = AddPort(Dir, Flags, Error);
        if (!port || port->Request() != 0) return port;
        TTree& tree = FTrees[port.get()];
        tree.Top = WithTrailingSlash(Dir);
        tree.Flags = Flags;
        tree.Dirs.Add(TTreeNames::None, {}, port->FWd);
        ++FWindows[port.get()].Reading;
    }
    Walk(port, std::string(), Present);
    {
        TLockGuard conv(FConvLock);
        // Gone when the folder was lost meanwhile.
        if (const auto window = FWindows.find(port.get()); window != FWindows.end()) {
            --window->second.Reading;
            window->second.Done = std::chrono::steady_clock::now();
        }
    }
    // The reader may wait without a time limit: it must learn when the
    // window is due to close.
    WakeReaders();
    return port;
}

void TInotifySource::Close(const std::shared_ptr<TChangePort>& Port)
{
    if (!Port) return;
    // First, and outside the table's lock: dropping a big queue takes a while,
    // and a detached port refuses what the reader may still post to it.
    Port->Detach();
    // Another port may be made at this one's address later.
    TLockGuard conv(FConvLock);
    FWindows.erase(Port.get());
    if (Port->FPoll) {
        Port->FPoll->Stop();
        Port->FPoll.reset();
    }
    TLockGuard l(FLock);
    DropPort(Port.get(), std::exchange(Port->FWd, -1));
}

void TInotifySource::Inject(const std::vector<TInotifyEvent>& Events)
{
    std::vector<TRoutedChange> out;
    TLockGuard order(FReadLock);
    TUniqueLock l(FConvLock);
    FConverter.Feed(Events, std::chrono::steady_clock::now(), out);
    Route(out, l);
}

void TInotifySource::InjectReaderFailure(int Error)
{
    FInjectedFailure = Error;
    WakeReaders();
}

std::size_t TInotifySource::KernelWatchCount() const
{
    TLockGuard l(FLock);
    return FWatches.size();
}

std::size_t TInotifySource::AwaitCount() const
{
    TLockGuard l(FLock);
    std::size_t count = 0;
    for (const auto& [wd, watch] : FWatches) count += watch.Awaits.size();
    return count;
}
