#include "ErrorWriter.h"

#include "Thread.h"
#include "WatchOptions.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <poll.h>
#include <unistd.h>

TWriteResult WriteTo(int Fd, std::string& Data, int SignalFd, bool Wait, int& Error)
{
    std::size_t done = 0;
    TWriteResult result = wrDone;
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
