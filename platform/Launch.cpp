#include "Launch.h"

#include "CommandLine.h"
#include "Spawn.h"
#include "Thread.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <utility>

namespace {

struct TCommand {
    std::vector<std::string> Args;
    int ShowCmd = SW_SHOWNORMAL;
    std::string WorkDir; // empty: ours
    TLaunchFailed OnFailed;
};

struct TFailure {
    TLaunchFailed OnFailed;
    int Error;
};

// Starts our commands and reaps them, each by its own pid. Neither SIGCHLD nor
// waitpid(-1): either would steal the children that other parts of the
// program (Qt's process handling, for one) start and wait for themselves.
//
// The launching thread adds each child's pidfd to one epoll set; the reaper
// thread sleeps in epoll_wait until a child ends, so a launch costs no wake-up
// and a child's end costs the same however many run. A child whose pidfd
// cannot be had (no descriptor left) is an orphan: the reaper, or the next
// launch when there is no reaper thread, looks for its end every so often.
//
// Two locks: FStartLock is held while commands are started, so the starts
// happen in the order of the queue whichever thread (a caller, or the reaper
// freeing a place) makes them; FLock guards the counts and the queue only for
// a moment, so a child's end is never kept waiting behind a start. A
// command's failure callback is called with neither held. FLock is taken
// inside FStartLock, never the other way round, and the fork handlers take
// both in that order.
class TLauncher;
TLauncher* gLauncher = nullptr;

class TLauncher {
public:
    TLauncher();
    ~TLauncher();
    TLauncher(const TLauncher&) = delete;
    TLauncher& operator=(const TLauncher&) = delete;

    bool Start(TCommand Command);
    std::size_t Unreaped();
    std::size_t Waiting();

private:
    // Starts Command in a place already counted in FRunning, giving the
    // place back when it fails. 0, the errno value, or kRequeued when no
    // process could be had now while others of ours run: Command is then
    // first in the queue again, to start when one ends.
    int Spawn(TCommand& Command) REQUIRES(FStartLock) EXCLUDES(FLock);
    // Spawn's answer to a start that failed: the place given back, and the
    // command queued again when an end of ours is still to come.
    int Failed(TCommand& Command, const TSpawned& Child) REQUIRES(FStartLock, FLock);
    // Starts waiting commands while places are free.
    void Drain(std::vector<TFailure>& Failures) REQUIRES(FStartLock) EXCLUDES(FLock);
    void Watch(pid_t Pid, int PidFd) REQUIRES(FStartLock, FLock);
    void SweepOrphans() REQUIRES(FLock);
    void EnsureReaper() REQUIRES(FStartLock, FLock);
    void Poke();

    // Appends Command to the queue, or answers false when the queue holds
    // kMaxWaitingBytes already.
    bool Enqueue(TCommand& Command) REQUIRES(FLock);

    static void Report(std::vector<TFailure>& Failures);
    static void* ReaperMain(void* Self);
    void ReaperLoop() EXCLUDES(FStartLock, FLock);

    // A forked copy of the process shares our epoll set and eventfd and has
    // no reaper thread: without a fresh start there, its launches would feed
    // the parent's reaper, which closes and waits for what it is told of.
    static void ForkPrepare() ACQUIRE(gLauncher->FStartLock, gLauncher->FLock);
    static void ForkParent() RELEASE(gLauncher->FStartLock, gLauncher->FLock);
    static void ForkChild() RELEASE(gLauncher->FStartLock, gLauncher->FLock);

    TMutex FStartLock ACQUIRED_BEFORE(FLock);
    TMutex FLock;
    std::size_t FRunning GUARDED_BY(FLock) = 0;      // started (or being started) and not reaped yet
    std::deque<TCommand> FWaiting GUARDED_BY(FLock); // in the order given
    std::size_t FWaitingBytes GUARDED_BY(FLock) = 0; // the memory FWaiting's commands take, about
    std::vector<pid_t> FOrphans GUARDED_BY(FLock);   // started, without a pidfd
    // Children of ours reaped so far; counted with FRunning, under FLock.
    std::atomic<std::uint64_t> FEnded{0};
    std::atomic<bool> FHaveOrphans{false};
    // Made under both locks before the reaper thread starts, and the same
    // while it runs, which reads them without a lock.
    int FEpoll = -1;
    int FPoke = -1; // eventfd: orphans to look after, or the end
    std::atomic<bool> FStopping{false};
    // Written under both locks; read under FStartLock.
    bool FReaperUp GUARDED_BY(FStartLock) = false;
    pthread_t FReaper GUARDED_BY(FStartLock){};
    TSpawner FSpawner GUARDED_BY(FStartLock);
};

// Returned by Spawn for a command put back at the head of the queue.
constexpr int kRequeued = -1;

// The waiting queue's bound, in bytes of the commands it holds: about a
// million commands of a few hundred bytes. A command past it is not started
// and is told as ENOBUFS.
constexpr std::size_t kMaxWaitingBytes = std::size_t(256) << 20;

std::size_t CommandBytes(const TCommand& C)
{
    std::size_t bytes = sizeof(TCommand) + C.WorkDir.size() + 1;
    for (const std::string& a : C.Args) bytes += sizeof(std::string) + a.size() + 1;
    return bytes;
}

// epoll data: the pid in the high half, the pidfd in the low one.
constexpr std::uint64_t kPokeMark = ~std::uint64_t(0);
std::uint64_t ChildMark(pid_t Pid, int PidFd)
{
    return std::uint64_t(std::uint32_t(Pid)) << 32 | std::uint32_t(PidFd);
}

// How often the ends of orphans are looked for.
constexpr int kOrphanSweepMs = 50;

// Waits for the end of a child of ours that has ended, by its pidfd when the
// kernel can (5.4), else by its pid. True when it is gone: reaped here, or
// already reaped by the kernel (ECHILD: SIGCHLD was set to be ignored, by us
// or by whoever started us, and ignoring it lets the kernel reap children).
bool Reap(pid_t Pid, int PidFd)
{
    siginfo_t info;
    int r;
    constexpr int kByPidFd = 3; // P_PIDFD, which the C library's headers do not name yet
    while ((r = int(syscall(SYS_waitid, kByPidFd, PidFd, &info, WEXITED, nullptr))) < 0 && errno == EINTR) {}
    if (r == 0 || errno == ECHILD) return true;
    int status;
    pid_t got;
    while ((got = waitpid(Pid, &status, 0)) < 0 && errno == EINTR) {}
    return got == Pid || (got < 0 && errno == ECHILD);
}

TLauncher::TLauncher()
{
    // One launcher per process, made once; the handlers stay registered.
    gLauncher = this;
    pthread_atfork(&TLauncher::ForkPrepare, &TLauncher::ForkParent, &TLauncher::ForkChild);
}

void TLauncher::ForkPrepare()
{
    // The locks in the order the launcher takes them: the copy must not
    // start with one held by a thread it does not have.
    gLauncher->FStartLock.lock();
    gLauncher->FLock.lock();
}

void TLauncher::ForkParent()
{
    gLauncher->FLock.unlock();
    gLauncher->FStartLock.unlock();
}

void TLauncher::ForkChild()
{
    // Our copies of the parent's set and eventfd; closing them leaves the
    // parent's alone. The parent's children and queue are not ours.
    if (gLauncher->FPoke >= 0) close(gLauncher->FPoke);
    if (gLauncher->FEpoll >= 0) close(gLauncher->FEpoll);
    gLauncher->FPoke = gLauncher->FEpoll = -1;
    gLauncher->FReaperUp = false;
    gLauncher->FStopping = false;
    gLauncher->FRunning = 0;
    gLauncher->FWaiting.clear();
    gLauncher->FWaitingBytes = 0;
    gLauncher->FOrphans.clear();
    gLauncher->FHaveOrphans = false;
    ForkParent();
}

TLauncher::~TLauncher()
{
    if (FReaperUp) {
        FStopping = true;
        Poke();
        pthread_join(FReaper, nullptr);
    }
    if (FPoke >= 0) close(FPoke);
    if (FEpoll >= 0) close(FEpoll); // the pidfds still in it stay until exit
}

void TLauncher::EnsureReaper()
{
    if (FReaperUp) return;
    if (FEpoll < 0) FEpoll = epoll_create1(EPOLL_CLOEXEC);
    if (FEpoll < 0) return;
    if (FPoke < 0) {
        FPoke = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (FPoke < 0) return;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = kPokeMark;
        if (epoll_ctl(FEpoll, EPOLL_CTL_ADD, FPoke, &ev) != 0) {
            close(FPoke);
            FPoke = -1;
            return;
        }
    }
    // Tried again at the next launch when no thread can be had now.
    FReaperUp = CreateNormalThread(&FReaper, &TLauncher::ReaperMain, this) == 0;
}

int TLauncher::Spawn(TCommand& Command)
{
    for (;;) {
        const std::uint64_t ended = FEnded.load();
        const TSpawned child = FSpawner.Spawn(Command.Args, Command.ShowCmd == SW_HIDE, Command.WorkDir, FReaperUp);
        TLockGuard l(FLock);
        if (child.Error == 0) {
            Watch(child.Pid, child.PidFd);
            return 0;
        }
        // The last of ours may have been reaped between the attempt and
        // now: the process it gave back is the one the attempt lacked, and
        // no end is left to come and start this command. Try again.
        if (child.NoProcess && FRunning == 1 && FEnded.load() != ended) continue;
        return Failed(Command, child);
    }
}

int TLauncher::Failed(TCommand& Command, const TSpawned& Child)
{
    --FRunning;
    // At the limit of processes (RLIMIT_NPROC) a command waits for one of
    // ours to end, which frees a process, rather than being lost; with none
    // of ours running (or no reaper to tell of an end) nothing would free
    // one, and it fails. Checked under FLock: the reaper counts an end and
    // then looks at the queue under it, so the end that frees a place for
    // this command cannot slip in between.
    if (Child.NoProcess && FRunning > 0 && FReaperUp) {
        FWaitingBytes += CommandBytes(Command);
        FWaiting.push_front(std::move(Command));
        return kRequeued;
    }
    return Child.Error;
}

void TLauncher::Watch(pid_t Pid, int PidFd)
{
    if (FReaperUp) {
        if (PidFd < 0) PidFd = int(syscall(SYS_pidfd_open, Pid, 0)); // close-on-exec by itself
        if (PidFd >= 0) {
            epoll_event ev{};
            // Once: a child being started holds a copy of the pidfd until its
            // exec, and while a copy lives, closing ours does not take it out
            // of the set; it must not be reported again.
            ev.events = EPOLLIN | EPOLLONESHOT;
            ev.data.u64 = ChildMark(Pid, PidFd);
            if (epoll_ctl(FEpoll, EPOLL_CTL_ADD, PidFd, &ev) == 0) return;
            close(PidFd);
        }
    } else if (PidFd >= 0) {
        close(PidFd);
    }
    FOrphans.push_back(Pid);
    // The reaper may sleep with no end in sight; it now looks every so often.
    if (!FHaveOrphans.exchange(true) && FReaperUp) Poke();
}

void TLauncher::Poke()
{
    const std::uint64_t one = 1;
    while (write(FPoke, &one, sizeof one) < 0 && errno == EINTR) {}
}

void TLauncher::SweepOrphans()
{
    std::size_t kept = 0;
    for (pid_t pid : FOrphans) {
        int status;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD)) {
            --FRunning;
            ++FEnded;
        } else {
            FOrphans[kept++] = pid;
        }
    }
    FOrphans.resize(kept);
    FHaveOrphans = kept > 0;
}

void TLauncher::Drain(std::vector<TFailure>& Failures)
{
    for (;;) {
        TCommand next;
        {
            TLockGuard l(FLock);
            if (FRunning >= MaxRunningCommands || FWaiting.empty()) return;
            next = std::move(FWaiting.front());
            FWaiting.pop_front();
            FWaitingBytes -= CommandBytes(next);
            ++FRunning;
        }
        const int error = Spawn(next);
        if (error == kRequeued) return; // until one of ours ends
        if (error) Failures.push_back({std::move(next.OnFailed), error});
    }
}

bool TLauncher::Enqueue(TCommand& Command)
{
    const std::size_t bytes = CommandBytes(Command);
    if (FWaitingBytes + bytes > kMaxWaitingBytes) return false;
    FWaitingBytes += bytes;
    FWaiting.push_back(std::move(Command));
    return true;
}

bool TLauncher::Start(TCommand Command)
{
    std::vector<TFailure> failures;
    bool accepted = true;
    {
        TLockGuard start(FStartLock);
        Drain(failures);
        bool now;
        {
            TLockGuard l(FLock);
            EnsureReaper();
            if (FHaveOrphans) SweepOrphans();
            now = FRunning < MaxRunningCommands && FWaiting.empty();
            if (now) {
                ++FRunning;
            } else if (!Enqueue(Command)) {
                failures.push_back({std::move(Command.OnFailed), ENOBUFS});
                accepted = false;
            }
        }
        if (now) {
            const int error = Spawn(Command);
            if (error != 0 && error != kRequeued) {
                failures.push_back({std::move(Command.OnFailed), error});
                accepted = false;
            }
        } else {
            // Places freed by a sweep of orphans are not announced by the reaper.
            Drain(failures);
        }
    }
    Report(failures);
    return accepted;
}

std::size_t TLauncher::Unreaped()
{
    TLockGuard l(FLock);
    return FRunning;
}

std::size_t TLauncher::Waiting()
{
    TLockGuard l(FLock);
    return FWaiting.size();
}

void TLauncher::Report(std::vector<TFailure>& Failures)
{
    for (TFailure& f : Failures)
        if (f.OnFailed) f.OnFailed(f.Error);
}

void* TLauncher::ReaperMain(void* Self)
{
    static_cast<TLauncher*>(Self)->ReaperLoop();
    return nullptr;
}

void TLauncher::ReaperLoop()
{
    epoll_event events[64];
    for (;;) {
        const int n = epoll_wait(FEpoll, events, 64, FHaveOrphans ? kOrphanSweepMs : -1);
        if (n < 0) {
            if (errno != EINTR) {
                // Not expected on a set of our own; never spin on it.
                const timespec pause{0, 10 * 1000 * 1000};
                nanosleep(&pause, nullptr);
            }
            continue;
        }
        std::size_t reaped = 0;
        for (int i = 0; i < n; ++i) {
            const std::uint64_t mark = events[i].data.u64;
            if (mark == kPokeMark) {
                std::uint64_t count;
                while (read(FPoke, &count, sizeof count) < 0 && errno == EINTR) {}
                if (FStopping) return;
                continue;
            }
            const auto pid = pid_t(mark >> 32);
            const int pidfd = int(mark & 0xFFFFFFFFu);
            if (Reap(pid, pidfd)) ++reaped;
            close(pidfd);
        }
        bool drain;
        {
            TLockGuard l(FLock);
            FRunning -= reaped;
            FEnded += reaped;
            if (FHaveOrphans) SweepOrphans();
            drain = FRunning < MaxRunningCommands && !FWaiting.empty();
        }
        if (drain) {
            std::vector<TFailure> failures;
            {
                TLockGuard start(FStartLock);
                Drain(failures);
            }
            Report(failures);
        }
    }
}

TLauncher& Launcher()
{
    static TLauncher launcher;
    return launcher;
}

} // namespace

void PrepareProcess()
{
    // Each open takes the lowest free number, so a closed 0, 1 or 2 is filled
    // in order; a descriptor of ours opened later can then never be mistaken
    // for a standard one, by us or by a command we start.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        const int got = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (got >= 0 && got != fd) {
            dup2(got, fd);
            close(got);
        }
    }
    // An ignored SIGCHLD survives exec; with it the kernel reaps our children
    // itself and waiting for them fails.
    struct sigaction action {};
    if (sigaction(SIGCHLD, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
        action = {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        sigaction(SIGCHLD, &action, nullptr);
    }
}

bool WinExecArgv(std::vector<std::string> Args, int ShowCmd, const std::string& WorkDir, TLaunchFailed OnFailed)
{
    if (Args.empty()) return false;
    // The program inherits the starting thread's policy: the main thread's,
    // also when an idle worker starts it.
    const TMainThreadPolicy policy;
    return Launcher().Start({std::move(Args), ShowCmd, WorkDir, std::move(OnFailed)});
}

bool WinExec(const std::string& CommandLine, int ShowCmd)
{
    return WinExecArgv(SplitCommandLine(CommandLine), ShowCmd);
}

// A call of a tied callback counts itself in Running under Lock; the
// receiver's end clears Alive and waits for Running to come back to zero.
struct TLaunchReceiver::TState {
    TMutex Lock;
    std::condition_variable Idle;
    bool Alive GUARDED_BY(Lock) = true;
    int Running GUARDED_BY(Lock) = 0;
};

TLaunchReceiver::TLaunchReceiver() : FState(std::make_shared<TState>()) {}

TLaunchReceiver::~TLaunchReceiver()
{
    TUniqueLock l(FState->Lock);
    FState->Alive = false;
    FState->Idle.wait(l.Native(), [this]() NO_THREAD_SAFETY_ANALYSIS { return FState->Running == 0; });
}

TLaunchFailed TLaunchReceiver::Tie(std::function<void(int Error)> OnFailed) const
{
    return [state = FState, call = std::move(OnFailed)](int Error) {
        {
            TLockGuard l(state->Lock);
            if (!state->Alive) return;
            ++state->Running;
        }
        call(Error);
        {
            TLockGuard l(state->Lock);
            --state->Running;
        }
        state->Idle.notify_all();
    };
}

std::size_t UnreapedChildren()
{
    return Launcher().Unreaped();
}

std::size_t WaitingCommands()
{
    return Launcher().Waiting();
}
