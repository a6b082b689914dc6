#include "WatchMain.h"

#include "ErrorWriter.h"
#include "SettingsLint.h"
#include "StateReport.h"

#include "IniAPI.h"
#include "Launch.h"
#include "ProfileFile.h"
#include "SysError.h"
#include "Text.h"
#include "Thread.h"
#include "Ticker.h"
#include "wfsGroup.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <malloc.h>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <set>
#include <utility>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The process's inotify source, telling the main loop of every watch that is
// closed: a worker closes its watch when its folder goes away, and nothing
// else would tell the main thread until the next retry tick.
class TNotifyingSource : public TChangeSource {
public:
    explicit TNotifyingSource(std::function<void()> Wake) : FWake(std::move(Wake)) {}
    std::shared_ptr<TChangePort> Open(const std::string& Dir, const TWatchFlags& Flags,
                                      int& Error) override
    {
        return InotifySource().Open(Dir, Flags, Error);
    }
    void Close(const std::shared_ptr<TChangePort>& Port) override
    {
        InotifySource().Close(Port);
        {
            std::lock_guard l(FLock);
            FClosed.push_back(Port.get());
        }
        FWake();
    }
    int ReaderError() const override { return InotifySource().ReaderError(); }
    // Only for a folder that came back (or at a retry tick): the main loop
    // tells the entry's state again after the calls it ran.
    std::shared_ptr<TChangePort> OpenPresent(const std::string& Dir, const TWatchFlags& Flags,
                                             int& Error) override
    {
        FReopened = true;
        return InotifySource().OpenPresent(Dir, Flags, Error);
    }
    std::shared_ptr<TFolderAwait> Await(const std::string& Dir, std::function<void()> OnBack) override
    {
        return InotifySource().Await(Dir, std::move(OnBack));
    }
    void CancelAwait(const std::shared_ptr<TFolderAwait>& Await) override { InotifySource().CancelAwait(Await); }
    // Main thread: whether OpenPresent was called since the last call.
    bool TakeReopened() { return std::exchange(FReopened, false); }
    // The ports closed since the last call. Main thread, before any watch is
    // reopened: a watcher keeps its closed port until then, so the address
    // still names it.
    std::vector<const TChangePort*> TakeClosed()
    {
        std::lock_guard l(FLock);
        return std::exchange(FClosed, {});
    }

private:
    std::function<void()> FWake;
    bool FReopened = false; // main thread
    std::mutex FLock;
    std::vector<const TChangePort*> FClosed;
};

void LaunchFailed(const std::string& Program, int Error)
{
    WriteError("cannot start " + EscapeField(Program) + ": " + SysErrorMessage(Error));
}

// What the change handler and the loop share; main thread only.
struct TWatchState {
    std::string Out;
    std::int64_t Seen = 0;
    std::int64_t Limit = 0;
    bool Done = false;    // the count is reached
    bool Discard = false; // shutting down: events drained by the workers' ends are not written
};

} // namespace

int RunWatch(const TWatchOptions& Options)
{
    const std::string iniPath = Options.HasIni ? Options.IniPath : DefaultIniFileName();
    {
        bool missing = false;
        const std::string problem = SettingsFileProblem(iniPath, missing);
        // A missing default file is the usual first start: there are no
        // entries yet, which is what the message says.
        if (!problem.empty()) {
            WriteError(missing && !Options.HasIni
                           ? "no watch entry in " + EscapeField(iniPath) + " (" + problem + ")"
                           : "cannot read the settings file " + EscapeField(iniPath) + ": " + problem);
            return 2;
        }
    }

    // Before any thread exists, so that every thread inherits the mask and the
    // two signals arrive only through the descriptor. Children get an empty
    // mask from the launch.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A closed output shows as EPIPE from write instead of killing us.
    std::signal(SIGPIPE, SIG_IGN);
    const int signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (signalFd < 0 || wakeFd < 0) {
        WriteError("cannot set up the main loop: " + SysErrorMessage(errno));
        return 1;
    }
    gSignalFd = signalFd;
    auto wake = [wakeFd] {
        const std::uint64_t one = 1;
        while (write(wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
        }
    };
    // Called by a worker after it queued its buffer; the main loop polls it.
    SetSynchronizeWakeHook(wake);
    SetLaunchFailedHook(LaunchFailed);

    int exitCode = 0;
    TWatchState state;
    state.Limit = Options.Count;
    {
        TNotifyingSource source(wake);
        TLoopTicker ticker;
        TWFSGroup group(ticker);
        group.FOnInfo = [&state](TInfoCallBack Info) {
            if (state.Discard || state.Done) return;
            state.Out += FormatEventLine(Info);
            if (state.Limit > 0 && ++state.Seen >= state.Limit) state.Done = true;
        };
        // Before the watcher is opened.
        group.FOnAdd = [&](std::int32_t Index) {
            TWFS& w = *group.Items(Index);
            w.FSource = &source;
            if (Options.NoRun) w.FLauncher = nullptr;
            // The line is made when it is told: ten thousand entries would
            // each keep theirs for a loss that may never come.
            w.FOnOverflow = [&state, &w] {
                if (!state.Discard) WriteError(EscapeField(w.FName) + ": changes in " + EscapeField(w.FDir) + " were lost");
            };
        };
        {
            // The workers' threads are made while the warnings are worked
            // out; every start has been tried at the end of this block.
            const TThreadStarts starts;
            // One read of the settings file for the load and its warnings.
            IniFileName = iniPath;
            IniBeginUpdate();
            group.LoadFromIni(iniPath);
            WarnAboutEntries(group, WriteError);
            IniEndUpdate();
            // Nothing reads the file again; its parse and the heap it leaves
            // behind would stay resident for the whole run.
            IniForget();
            malloc_trim(0);
        }

        if (group.Count() == 0) {
            WriteError("no watch entry in " + EscapeField(iniPath));
            exitCode = 2;
        } else {
            // Every open and every thread start has been tried by now, so each
            // entry is settled: watching, or named here with its reason.
            TStateReport report;
            report.Check(group);
            if (Options.Ready) {
                // Written bare, for scripts.
                static const char kReady[] = "ready\n";
                while (write(STDERR_FILENO, kReady, sizeof kReady - 1) < 0 && errno == EINTR) {
                }
            }

            // What the loop does when woken. Run by the main thread, or by a
            // worker with a change while the main thread sleeps in its poll:
            // the line then goes out without a second thread woken for it.
            // A worker leaves waiting to the main thread (Wait false) and the
            // end of the loop too (Stop, then a wake-up).
            bool stop = false;
            auto turn = [&](bool Wait) {
                if (stop) return;
                if (Wait && !gErrorsLeft.empty()) WriteErrors(gErrorsLeft, true);
                // Before the calls, one of which may open the watch again at
                // once when the folder is back: the loss is told first.
                if (const std::vector<const TChangePort*> closed = source.TakeClosed(); !closed.empty())
                    report.Check(group, closed);
                CheckSynchronize();
                // A folder that came back is opened by a call run here.
                if (source.TakeReopened()) report.Check(group);
                if (!state.Out.empty()) {
                    int error = 0;
                    const TWriteResult result = WriteTo(STDOUT_FILENO, state.Out, signalFd, Wait, error);
                    if (result == wrSignal || result == wrClosed) stop = true;
                    if (result == wrFailed) {
                        WriteError("cannot write the output: " + SysErrorMessage(error));
                        exitCode = 1;
                        stop = true;
                    }
                }
                if (state.Done && state.Out.empty()) stop = true;
                if (!Wait && (stop || !gErrorsLeft.empty() || !state.Out.empty())) wake();
            };
            SetWorkerTurn([&turn]() noexcept {
                tWorkerTurn = true;
                turn(false);
                tWorkerTurn = false;
            });

            while (!stop) {
                using namespace std::chrono;
                const auto now = steady_clock::now();
                const auto due = ticker.NextDue();
                int timeout = 0;
                if (due > now) {
                    const auto wait = ceil<milliseconds>(due - now).count();
                    timeout = wait > INT_MAX ? INT_MAX : int(wait);
                }
                pollfd fds[2] = {{wakeFd, POLLIN, 0}, {signalFd, POLLIN, 0}};
                ReleaseMainThread();
                const int polled = poll(fds, 2, timeout);
                const int pollError = errno;
                ReclaimMainThread();
                if (stop) break;
                if (polled < 0 && pollError != EINTR) {
                    WriteError("cannot wait for events: " + SysErrorMessage(pollError));
                    exitCode = 1;
                    break;
                }
                if (fds[1].revents & POLLIN) break;
                if (fds[0].revents & POLLIN) {
                    std::uint64_t count;
                    while (read(wakeFd, &count, sizeof count) < 0 && errno == EINTR) {
                    }
                    turn(true);
                    if (stop) break;
                }
                // Before the tick, which may reopen a closed watch.
                const std::vector<const TChangePort*> closed = source.TakeClosed();
                if (!closed.empty()) report.Check(group, closed);
                const auto before = ticker.NextDue();
                ticker.RunDue();
                // A watch opens only at a retry tick; a worker's own end is
                // seen at the next one.
                if (ticker.NextDue() != before) report.Check(group);
            }
            SetWorkerTurn({});
        }
        state.Discard = true;
    } // the group's end stops every watcher, draining what they hand over
    SetLaunchFailedHook({});
    SetSynchronizeWakeHook({});
    if (!gErrorsLeft.empty()) WriteErrors(gErrorsLeft, true);
    gSignalFd = -1;
    close(wakeFd);
    close(signalFd);
    return exitCode;
}
