// The reading of the inotify instance: the source's reader thread, and the
// reading role that a waiting worker takes over from it.
#include "InotifySource.h"

#include "Thread.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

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
    const int rc = FWakeFd < 0 || FHolderWakeFd < 0 ? errno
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
    TLockGuard l(FRoleLock);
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
        TLockGuard l(FRoleLock);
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

int TInotifySource::PollTimeout()
{
    TLockGuard l(FConvLock);
    std::optional<std::chrono::steady_clock::time_point> due;
    if (FConverter.HasPending()) due = FConverter.OldestPending() + PairWait;
    for (const auto& [port, window] : FWindows)
        if (window.Reading == 0 && (!due || window.Done + PairWait < *due)) due = window.Done + PairWait;
    if (!due) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::int64_t>(0, left.count()));
}

void TInotifySource::ReadStep(TChangePort* Port)
{
    // Only the holder polls FHolderWakeFd, so a kick meant for it is never
    // taken by another thread; a kick left over from an earlier holder costs
    // the next one a spurious wake, nothing more.
    const int wakeFd = Port ? FHolderWakeFd : FWakeFd;
    pollfd fds[2] = {{FFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int n = poll(fds, 2, PollTimeout());
    // When the kernel's queue was last seen empty: every event made before
    // then has been routed.
    const auto drained = std::chrono::steady_clock::now();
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
        TLockGuard l(FRoleLock);
        if (FHolder) return;
    }
    if (n > 0 && (fds[0].revents & (POLLERR | POLLNVAL))) {
        ReaderFailed(fds[0].revents & POLLNVAL ? EBADF : EIO, wakeFd);
        return;
    }
    if (const int failed = ReadAndRoute(Port, n > 0 && (fds[0].revents & POLLIN), drained))
        ReaderFailed(failed, wakeFd);
}

int TInotifySource::ReadAndRoute(TChangePort* Port, bool Readable, std::chrono::steady_clock::time_point Drained)
{
    int failed = 0;
    std::vector<TRoutedChange> out;
    TLockGuard order(FReadLock);
    TUniqueLock l(FConvLock);
    // What the holder routes to its own port needs no kick: it looks at its
    // queue as soon as this returns.
    FRouting = Port;
    if (Readable) {
        // Room for many events per read: the kernel's queue is drained at
        // once, so a burst does not overflow it while watchers are slow or
        // paused. A read that left room for the largest event took all there
        // was: the read after it could only answer EAGAIN.
        if (FReadBuffer.empty()) FReadBuffer.resize(256 * 1024);
        constexpr std::size_t largest = sizeof(inotify_event) + NAME_MAX + 1;
        for (;;) {
            Drained = std::chrono::steady_clock::now();
            const ssize_t got = read(FFd, FReadBuffer.data(), FReadBuffer.size());
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && errno != EAGAIN) failed = errno;
            if (got <= 0) break;
            const auto events = SplitInotifyBytes(FReadBuffer.data(), std::size_t(got));
            out.clear();
            FConverter.Feed(events, std::chrono::steady_clock::now(), out);
            Route(out, l);
            if (FReadBuffer.size() - std::size_t(got) >= largest) break;
        }
    }
    if (FConverter.HasPending()) {
        out.clear();
        FConverter.Expire(std::chrono::steady_clock::now() - PairWait, out);
        Route(out, l);
    }
    ExpireWindows(Drained - PairWait);
    FRouting = nullptr;
    return failed;
}

void TInotifySource::ReaderLoop()
{
    for (;;) {
        {
            TUniqueLock l(FRoleLock);
            FRoleCv.wait(l.Native(), [&]() REQUIRES(FRoleLock) { return !FHolder || FStopping; });
            if (FStopping) return;
        }
        ReadStep(nullptr);
    }
}
