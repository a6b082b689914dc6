#include "ErrorWriter.h"

#include "Thread.h"
#include "WatchOptions.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// Descriptors below 32 that refused a write without waiting (a file, a
// terminal): their writes go through the poll from then on.
std::atomic<std::uint32_t> gNoWaitRefused{0};

bool MayWriteWithoutWait(int Fd)
{
    return Fd >= 0 && Fd < 32 && !(gNoWaitRefused.load(std::memory_order_relaxed) & (1u << Fd));
}

// A write that never waits: a pipe with no room answers EAGAIN, so that a
// change's line goes out in one system call instead of a poll and a write.
// Returns false, with Result set, when it is done; true when the descriptor
// refused the flag and the poll must decide.
bool WriteWithoutWait(int Fd, std::string& Data, std::size_t& Done, TWriteResult& Result, int& Error)
{
    while (Done < Data.size()) {
        const std::size_t chunk = std::min<std::size_t>(Data.size() - Done, PIPE_BUF);
        iovec part = {Data.data() + Done, chunk};
        const ssize_t written = pwritev2(Fd, &part, 1, -1, RWF_NOWAIT);
        if (written >= 0) {
            Done += std::size_t(written);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EOPNOTSUPP || errno == EINVAL || errno == ESPIPE || errno == ENOSYS) {
            gNoWaitRefused.fetch_or(1u << Fd, std::memory_order_relaxed);
            return true;
        }
        if (errno == EAGAIN) {
            Result = wrPending;
        } else {
            Error = errno;
            Result = errno == EPIPE ? wrClosed : wrFailed;
        }
        return false;
    }
    Result = wrDone;
    return false;
}

} // namespace

TWriteResult WriteTo(int Fd, std::string& Data, int SignalFd, bool Wait, int& Error)
{
    std::size_t done = 0;
    TWriteResult result = wrDone;
    if (!Wait && MayWriteWithoutWait(Fd) && !WriteWithoutWait(Fd, Data, done, result, Error)) {
        Data.erase(0, done);
        return result;
    }
    while (done < Data.size()) {
        pollfd fds[2] = {{Fd, POLLOUT, 0}, {SignalFd, POLLIN, 0}};
        const int n = poll(fds, 2, Wait ? -1 : 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            Error = errno;
            result = wrFailed;
            break;
        }
        if (n == 0) {
            result = wrPending;
            break;
        }
        if (fds[1].revents & POLLIN) {
            result = wrSignal;
            break;
        }
        if (fds[0].revents & (POLLERR | POLLNVAL) && !(fds[0].revents & POLLOUT)) {
            Error = EPIPE;
            result = wrClosed;
            break;
        }
        const std::size_t chunk = std::min<std::size_t>(Data.size() - done, PIPE_BUF);
        const ssize_t written = write(Fd, Data.data() + done, chunk);
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            Error = errno;
            result = errno == EPIPE ? wrClosed : wrFailed;
            break;
        }
        done += std::size_t(written);
    }
    Data.erase(0, done);
    return result;
}

thread_local bool tWorkerTurn = false;
std::string gErrorsLeft;
int gSignalFd = -1;

void WriteErrors(std::string& Text, bool Wait)
{
    int error = 0;
    TWriteResult result = WriteTo(STDERR_FILENO, Text, -1, false, error);
    if (result == wrPending && Wait) result = WriteTo(STDERR_FILENO, Text, gSignalFd, true, error);
    if (result != wrPending) Text.clear();
}

namespace {

// Messages that WriteError dropped since gErrorsLeft last went out whole.
std::size_t gErrorsDropped = 0;

} // namespace

void FlushErrors(bool Wait)
{
    if (!gErrorsLeft.empty()) WriteErrors(gErrorsLeft, Wait);
    if (!gErrorsLeft.empty() || gErrorsDropped == 0) return;
    gErrorsLeft = std::string(kProgram) + ": " + std::to_string(gErrorsDropped) +
                  " messages dropped: standard error was not read\n";
    gErrorsDropped = 0;
    WriteErrors(gErrorsLeft, Wait);
}

void QueueErrors(const std::string& Text)
{
    gErrorsLeft += Text;
    FlushErrors(false);
}

void WriteError(const std::string& Line)
{
    std::string text = std::string(kProgram) + ": " + Line + "\n";
    // Another thread of ours (the launcher's, for a command that waited for
    // its turn) writes its line at once, and may wait.
    if (!tWorkerTurn && !IsMainThread()) {
        WriteErrors(text, true);
        return;
    }
    // Once one is dropped, the rest are until the count is out: it stays
    // where the gap is.
    if (gErrorsDropped > 0 || gErrorsLeft.size() + text.size() > ErrorsHeld) {
        ++gErrorsDropped;
        FlushErrors(false);
        return;
    }
    QueueErrors(text);
}
