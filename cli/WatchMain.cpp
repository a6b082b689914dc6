#include "WatchMain.h"

#include "ErrorWriter.h"
#include "NotifyingSource.h"
#include "SettingsLint.h"
#include "StateReport.h"

#include "IniAPI.h"
#include "Launch.h"
#include "ProfileDisk.h"
#include "SettingsPath.h"
#include "SysError.h"
#include "Thread.h"
#include "Ticker.h"
#include "wfsGroup.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <malloc.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

void LaunchFailed(const std::string& Program, int Error)
{
    WriteError("cannot start " + EscapeField(Program) + ": " + SysErrorMessage(Error));
}

// The line for a problem with the state file of the entry Name.
std::string PictureProblemText(const std::string& Name, TPictureProblem Problem, const std::string& Path, int Error)
{
    const std::string entry = EscapeField(Name) + ": ";
    const std::string file = EscapeField(Path);
    switch (Problem) {
    case ppSetAside:
        if (Error != 0)
            return entry + "cannot set aside the damaged state file " + file + ": " + SysErrorMessage(Error);
        return entry + "the state file was damaged or another entry's; set aside as " + file;
    case ppUnreadable:
        return entry + "cannot read the state file " + file + ": " + SysErrorMessage(Error);
    case ppUnwritable:
        return entry + "cannot write the state file " + file + ": " + SysErrorMessage(Error);
    case ppNoFolder:
        break;
    }
    return entry + "no folder for the state file; not catching up";
}

// What the change handler and the loop share; main thread only.
struct TWatchState {
    std::string Out;
    std::int64_t Seen = 0;
    std::int64_t Limit = 0;
    bool Done = false;      // the count is reached
    bool Discard = false;   // shutting down: events drained by the workers' ends are not written
    bool TreeState = false; // a tree became watched in part, or whole again: its line is due
};

// Ends the main loop's poll. Any thread.
void WakeLoop(int WakeFd)
{
    const std::uint64_t one = 1;
    while (write(WakeFd, &one, sizeof one) < 0 && errno == EINTR) {}
}

// Whether the settings file at Path can be read; when not, says why on
// standard error. Named: the path was given with --ini.
bool SettingsFileReadable(const std::string& Path, bool Named)
{
    bool missing = false;
    const std::string problem = SettingsFileProblem(Path, missing);
    // A missing default file is the usual first start: there are no
    // entries yet, which is what the message says.
    if (!problem.empty()) {
        WriteError(missing && !Named ? "no watch entry in " + EscapeField(Path) + " (" + problem + ")"
                                     : "cannot read the settings file " + EscapeField(Path) + ": " + problem);
        return false;
    }
    return true;
}

// Blocks SIGINT and SIGTERM in the whole process and ignores SIGPIPE. Returns
// the descriptor that receives the two signals, or -1 with errno set.
int OpenStopSignals()
{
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
    return signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
}

// The entries of one settings file, watched, and the main loop that writes
// their events: it sleeps in a poll of the wake-up and the signal
// descriptors and runs the retry tick. Main thread, and the worker that
// runs the loop's turn.
class TWatchLoop {
public:
    // SignalFd receives the stop signals, WakeFd ends the poll; both stay
    // open for the loop's life.
    TWatchLoop(const TWatchOptions& Options, int SignalFd, int WakeFd);
    TWatchLoop(const TWatchLoop&) = delete;
    TWatchLoop& operator=(const TWatchLoop&) = delete;

    // Watches the entries of IniPath until a signal, the count or a closed
    // standard output ends it. Returns the exit code. Once.
    int Run(const std::string& IniPath);

private:
    void OnInfo(const TInfoCallBack& Info);
    // Before the watcher is opened.
    void OnAdd(std::int32_t Index);
    // Loads the entries and says what a hand-written file does that its
    // writer may not expect.
    void Load(const std::string& IniPath);
    // What the loop does when woken. Run by the main thread, or by a
    // worker with a change while the main thread sleeps in its poll:
    // the line then goes out without a second thread woken for it.
    // A worker leaves waiting to the main thread (Wait false) and the
    // end of the loop too (Stop, then a wake-up).
    void Turn(bool Wait);
    // Sleeps until a wake-up, a signal or the next tick, until one ends it.
    void Loop();
    // Until the next tick, in milliseconds for poll.
    int PollTimeout() const;

    const TWatchOptions& FOptions;
    const int FSignalFd;
    const int FWakeFd;
    // The loop's poll waits for standard error to take more: a turn that
    // leaves lines needs no wake-up for them.
    bool FPollsErrors = false;
    int FExitCode = 0;
    bool FStop = false;
    bool FLoadStopped = false;
    // Before the group: the handlers that the group and its watchers hold
    // use it until the group's end.
    TWatchState FState;
    TNotifyingSource FSource;
    TLoopTicker FTicker;
    // Before the group: the commands its end starts may still fail and say so.
    TLaunchReceiver FLaunchReceiver;
    TWFSGroup FGroup;
    // Made once the load has tried every open and every thread start.
    std::optional<TStateReport> FReport;
};

TWatchLoop::TWatchLoop(const TWatchOptions& Options, int SignalFd, int WakeFd)
    : FOptions(Options),
      FSignalFd(SignalFd),
      FWakeFd(WakeFd),
      FSource([WakeFd] { WakeLoop(WakeFd); }),
      FGroup(
          FTicker, FSource,
          Options.NoRun ? TEntryLauncher{} : [this](const TWFS&, const std::vector<std::string>& Args, int ShowCmd) {
              return WinExecArgv(Args, ShowCmd, {}, FLaunchReceiver.Tie([program = Args[0]](int Error) {
                  LaunchFailed(program, Error);
              }));
          })
{
    FState.Limit = Options.Count;
    FGroup.FOnInfo = [this](TInfoCallBack Info) { OnInfo(Info); };
    FGroup.FOnAdd = [this](std::int32_t Index) { OnAdd(Index); };
    FGroup.FOnProcessLimit = [](std::int32_t Entries, long Room) {
        WriteError("the limit of processes is nearly used up: " + std::to_string(Entries) +
                   (Entries == 1 ? " entry" : " entries") + ", room for " + std::to_string(Room) +
                   " more threads; every entry needs a thread, and every command a process");
    };
}

int TWatchLoop::Run(const std::string& IniPath)
{
    FGroup.SetPictureFolder(DefaultStateFolder(IniPath), IniPath);
    Load(IniPath);
    // A stop signal during the load ends the program as it ends the watch.
    if (FLoadStopped) {
        FState.Discard = true;
        return FExitCode;
    }
    // The entries that catch up read their folders now, so that what they
    // report is queued before "ready".
    CheckSynchronize();
    if (FGroup.Count() == 0) {
        WriteError("no watch entry in " + EscapeField(IniPath));
        FExitCode = 2;
    } else {
        // Every open and every thread start has been tried by now, so each
        // entry is settled: watching, or named here with its reason.
        FReport.emplace();
        FReport->Check(FGroup);
        if (FOptions.Ready) {
            // Written bare, for scripts, after what the load said.
            QueueErrors("ready\n");
        }
        SetWorkerTurn([this]() noexcept {
            tWorkerTurn = true;
            Turn(false);
            tWorkerTurn = false;
        });
        Loop();
        SetWorkerTurn({});
    }
    FState.Discard = true;
    return FExitCode;
}

void TWatchLoop::OnInfo(const TInfoCallBack& Info)
{
    if (FState.Discard || FState.Done) return;
    FState.Out += FormatEventLine(Info);
    if (FState.Limit > 0 && ++FState.Seen >= FState.Limit) FState.Done = true;
}

void TWatchLoop::OnAdd(std::int32_t Index)
{
    TWFS& w = *FGroup.Items(Index);
    // The line is made when it is told: ten thousand entries would
    // each keep theirs for a loss that may never come.
    // Told at once, not at the next tick: a tree that grows past the limit,
    // and one whole again.
    w.FOnTreeState = [this] { FState.TreeState = true; };
    w.FOnOverflow = [this, &w] {
        if (!FState.Discard) WriteError(EscapeField(w.FName) + ": changes in " + EscapeField(w.FDir) + " were lost");
    };
    w.FOnPictureProblem = [&w](TPictureProblem Problem, const std::string& Path, int Error) {
        WriteError(PictureProblemText(w.FName, Problem, Path, Error));
    };
}

void TWatchLoop::Load(const std::string& IniPath)
{
    // The workers' threads are made while the warnings are worked
    // out; every start has been tried at the end of this block.
    const TThreadStarts starts;
    // One read of the settings file for the load and its warnings.
    IniFileName = IniPath;
    IniBeginUpdate();
    // The signal stays queued on its descriptor, unread: only the load looks.
    FGroup.FStopLoad = [this] {
        pollfd signal = {FSignalFd, POLLIN, 0};
        FLoadStopped = poll(&signal, 1, 0) > 0 && (signal.revents & POLLIN);
        return FLoadStopped;
    };
    FGroup.LoadFromIni(IniPath);
    FGroup.FStopLoad = nullptr;
    if (!FLoadStopped) WarnAboutEntries(FGroup, WriteError);
    IniEndUpdate();
    // Nothing reads the file again; its parse and the heap it leaves
    // behind would stay resident for the whole run.
    IniForget();
    malloc_trim(0);
}

void TWatchLoop::Turn(bool Wait)
{
    if (FStop) return;
    FlushErrors(false);
    // Before the calls, one of which may open the watch again at
    // once when the folder is back: the loss is told first.
    if (const std::vector<const TChangePort*> closed = FSource.TakeClosed(); !closed.empty())
        FReport->Check(FGroup, closed);
    CheckSynchronize();
    // A folder that came back is opened by a call run here.
    const bool treeState = std::exchange(FState.TreeState, false);
    if (FSource.TakeReopened() || treeState) FReport->Check(FGroup);
    if (!FState.Out.empty()) {
        int error = 0;
        const TWriteResult result = WriteTo(STDOUT_FILENO, FState.Out, FSignalFd, Wait, error);
        if (result == wrSignal || result == wrClosed) FStop = true;
        if (result == wrFailed) {
            WriteError("cannot write the output: " + SysErrorMessage(error));
            FExitCode = 1;
            FStop = true;
        }
    }
    if (FState.Done && FState.Out.empty()) FStop = true;
    if (!Wait && (FStop || (!gErrorsLeft.empty() && !FPollsErrors) || !FState.Out.empty())) WakeLoop(FWakeFd);
}

void TWatchLoop::Loop()
{
    while (!FStop) {
        const int timeout = PollTimeout();
        // Standard error is written when it takes more, never waited for.
        FPollsErrors = !gErrorsLeft.empty();
        pollfd fds[3] = {{FWakeFd, POLLIN, 0},
                         {FSignalFd, POLLIN, 0},
                         {FPollsErrors ? STDERR_FILENO : -1, POLLOUT, 0}};
        ReleaseMainThread();
        const int polled = poll(fds, 3, timeout);
        const int pollError = errno;
        ReclaimMainThread();
        if (FStop) break;
        if (polled < 0 && pollError != EINTR) {
            WriteError("cannot wait for events: " + SysErrorMessage(pollError));
            FExitCode = 1;
            break;
        }
        if (fds[1].revents & POLLIN) break;
        if (fds[2].revents) FlushErrors(false);
        if (fds[0].revents & POLLIN) {
            std::uint64_t count;
            while (read(FWakeFd, &count, sizeof count) < 0 && errno == EINTR) {}
            Turn(true);
            if (FStop) break;
        }
        // Before the tick, which may reopen a closed watch.
        const std::vector<const TChangePort*> closed = FSource.TakeClosed();
        if (!closed.empty()) FReport->Check(FGroup, closed);
        const auto before = FTicker.NextDue();
        FTicker.RunDue();
        // A watch opens only at a retry tick; a worker's own end is
        // seen at the next one.
        if (FTicker.NextDue() != before) FReport->Check(FGroup);
    }
}

int TWatchLoop::PollTimeout() const
{
    using namespace std::chrono;
    const auto now = steady_clock::now();
    const auto due = FTicker.NextDue();
    int timeout = 0;
    if (due > now) {
        const auto wait = ceil<milliseconds>(due - now).count();
        timeout = wait > INT_MAX ? INT_MAX : int(wait);
    }
    return timeout;
}

} // namespace

int RunWatch(const TWatchOptions& Options)
{
    const std::string iniPath = Options.HasIni ? Options.IniPath : DefaultIniFileName();
    if (!Options.HasIni && iniPath.empty()) {
        WriteError(NoSettingsFileText());
        return 2;
    }
    if (!SettingsFileReadable(iniPath, Options.HasIni)) return 2;

    const int signalFd = OpenStopSignals();
    const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (signalFd < 0 || wakeFd < 0) {
        WriteError("cannot set up the main loop: " + SysErrorMessage(errno));
        return 1;
    }
    gSignalFd = signalFd;
    // Called by a worker after it queued its buffer; the main loop polls it.
    SetSynchronizeWakeHook([wakeFd] { WakeLoop(wakeFd); });

    int exitCode = 0;
    {
        TWatchLoop loop(Options, signalFd, wakeFd);
        exitCode = loop.Run(iniPath);
    } // the group's end stops every watcher, draining what they hand over
    SetSynchronizeWakeHook({});
    FlushErrors(true);
    gSignalFd = -1;
    close(wakeFd);
    close(signalFd);
    return exitCode;
}
