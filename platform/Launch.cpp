#include "Launch.h"

#include "Thread.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace {

struct TCommand {
    std::vector<std::string> Args;
    int ShowCmd = SW_SHOWNORMAL;
    std::string WorkDir; // empty: ours
};

struct TFailure {
    std::string Program;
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
// a moment, so a child's end is never kept waiting behind a start. The
// failure hook is called with neither held.
class TLauncher {
public:
    TLauncher();
    ~TLauncher();
    TLauncher(const TLauncher&) = delete;
    TLauncher& operator=(const TLauncher&) = delete;

    bool Start(TCommand Command);
    std::size_t Unreaped();
    std::size_t Waiting();
    void SetHook(TLaunchFailedHook Hook);

private:
    // With FStartLock held: starts Command in a place already counted in
    // FRunning, giving the place back when it fails. 0 or the errno value.
    int Spawn(const TCommand& Command);
    // The descriptors every child gets; 0 or the first error.
    int AddStandardActions(posix_spawn_file_actions_t& A, bool Hide) const;
    // With FStartLock held: starts waiting commands while places are free.
    void Drain(std::vector<TFailure>& Failures);
    // With FLock held.
    void Watch(pid_t Pid);
    void SweepOrphans();
    void EnsureReaper();
    void Poke();

    void Report(const std::vector<TFailure>& Failures);
    static void* ReaperMain(void* Self);
    void ReaperLoop();

    std::mutex FStartLock;
    std::mutex FLock;
    std::size_t FRunning = 0;          // started (or being started) and not reaped yet
    std::deque<TCommand> FWaiting;     // in the order given
    std::vector<pid_t> FOrphans;       // started, without a pidfd
    std::atomic<bool> FHaveOrphans{false};
    int FEpoll = -1;
    int FPoke = -1;                    // eventfd: orphans to look after, or the end
    std::atomic<bool> FStopping{false};
    bool FReaperUp = false;
    pthread_t FReaper{};
    int FDevNull = -1;
    posix_spawn_file_actions_t FActions[2]; // [hide]
    posix_spawnattr_t FAttr[2];             // [hide]

    std::mutex FHookLock;              // held while the hook runs
    TLaunchFailedHook FHook;
};

// epoll data: the pid in the high half, the pidfd in the low one.
constexpr std::uint64_t kPokeMark = ~std::uint64_t(0);
std::uint64_t ChildMark(pid_t Pid, int PidFd) { return std::uint64_t(std::uint32_t(Pid)) << 32 | std::uint32_t(PidFd); }

// How often the ends of orphans are looked for.
constexpr int kOrphanSweepMs = 50;

TLauncher::TLauncher()
{
    // Kept open and duplicated in each child, so that a child needs no
    // descriptor of its own to start: a launch still works at the limit of
    // open files.
    FDevNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (FDevNull >= 0 && FDevNull < 3) {
        // Standard descriptors that were closed must not be taken by it.
        const int moved = fcntl(FDevNull, F_DUPFD_CLOEXEC, 3);
        close(FDevNull);
        FDevNull = moved;
    }
    // The child starts with an empty signal mask and default dispositions for
    // the signals a desktop program commonly ignores or catches.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM})
        sigaddset(&defaults, s);
    for (int hide = 0; hide < 2; ++hide) {
        posix_spawn_file_actions_init(&FActions[hide]);
        AddStandardActions(FActions[hide], hide != 0);

        posix_spawnattr_t& attr = FAttr[hide];
        posix_spawnattr_init(&attr);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (hide) flags |= POSIX_SPAWN_SETSID;
        posix_spawnattr_setflags(&attr, flags);
    }
}

int TLauncher::AddStandardActions(posix_spawn_file_actions_t& A, bool Hide) const
{
    int rc = 0;
    auto step = [&rc](int R) {
        if (rc == 0) rc = R;
    };
    if (FDevNull >= 0) {
        step(posix_spawn_file_actions_adddup2(&A, FDevNull, 0));
        if (Hide) {
            step(posix_spawn_file_actions_adddup2(&A, FDevNull, 1));
            step(posix_spawn_file_actions_adddup2(&A, FDevNull, 2));
        }
    } else {
        step(posix_spawn_file_actions_addopen(&A, 0, "/dev/null", O_RDONLY, 0));
        if (Hide) {
            step(posix_spawn_file_actions_addopen(&A, 1, "/dev/null", O_WRONLY, 0));
            step(posix_spawn_file_actions_adddup2(&A, 1, 2));
        }
    }
    if (!Hide) step(posix_spawn_file_actions_adddup2(&A, 2, 1));
    // Not every library opens its descriptors close-on-exec; none may leak.
    step(posix_spawn_file_actions_addclosefrom_np(&A, 3));
    return rc;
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
    if (FDevNull >= 0) close(FDevNull);
    for (int hide = 0; hide < 2; ++hide) {
        posix_spawn_file_actions_destroy(&FActions[hide]);
        posix_spawnattr_destroy(&FAttr[hide]);
    }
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

int TLauncher::Spawn(const TCommand& Command)
{
    std::vector<char*> argv;
    argv.reserve(Command.Args.size() + 1);
    for (const std::string& a : Command.Args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int hide = Command.ShowCmd == SW_HIDE ? 1 : 0;
    pid_t pid = -1;
    int rc;
    // The C library has already reaped a child whose exec failed.
    if (Command.WorkDir.empty()) {
        rc = posix_spawnp(&pid, argv[0], &FActions[hide], &FAttr[hide], argv.data(), environ);
    } else {
        // File actions cannot be copied: the shared ones again, then the
        // change of folder, last, after every descriptor is set.
        posix_spawn_file_actions_t actions;
        rc = posix_spawn_file_actions_init(&actions);
        if (rc == 0) {
            rc = AddStandardActions(actions, hide != 0);
            if (rc == 0) rc = posix_spawn_file_actions_addchdir_np(&actions, Command.WorkDir.c_str());
            if (rc == 0) rc = posix_spawnp(&pid, argv[0], &actions, &FAttr[hide], argv.data(), environ);
            posix_spawn_file_actions_destroy(&actions);
        }
    }
    std::lock_guard l(FLock);
    if (rc != 0) --FRunning;
    else Watch(pid);
    return rc;
}

void TLauncher::Watch(pid_t Pid)
{
    if (FReaperUp) {
        const int pidfd = int(syscall(SYS_pidfd_open, Pid, 0)); // close-on-exec by itself
        if (pidfd >= 0) {
            epoll_event ev{};
            // Once: a child being started holds a copy of the pidfd until its
            // exec, and while a copy lives, closing ours does not take it out
            // of the set; it must not be reported again.
            ev.events = EPOLLIN | EPOLLONESHOT;
            ev.data.u64 = ChildMark(Pid, pidfd);
            if (epoll_ctl(FEpoll, EPOLL_CTL_ADD, pidfd, &ev) == 0) return;
            close(pidfd);
        }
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
        if (r == pid || (r < 0 && errno == ECHILD)) --FRunning;
        else FOrphans[kept++] = pid;
    }
    FOrphans.resize(kept);
    FHaveOrphans = kept > 0;
}

void TLauncher::Drain(std::vector<TFailure>& Failures)
{
    for (;;) {
        TCommand next;
        {
            std::lock_guard l(FLock);
            if (FRunning >= MaxRunningCommands || FWaiting.empty()) return;
            next = std::move(FWaiting.front());
            FWaiting.pop_front();
            ++FRunning;
        }
        if (const int error = Spawn(next)) Failures.push_back({next.Args[0], error});
    }
}

bool TLauncher::Start(TCommand Command)
{
    std::vector<TFailure> failures;
    bool accepted = true;
    {
        std::lock_guard start(FStartLock);
        Drain(failures);
        bool now;
        {
            std::lock_guard l(FLock);
            EnsureReaper();
            if (FHaveOrphans) SweepOrphans();
            now = FRunning < MaxRunningCommands && FWaiting.empty();
            if (now) ++FRunning;
            else FWaiting.push_back(std::move(Command));
        }
        if (now) {
            if (const int error = Spawn(Command)) {
                failures.push_back({Command.Args[0], error});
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
    std::lock_guard l(FLock);
    return FRunning;
}

std::size_t TLauncher::Waiting()
{
    std::lock_guard l(FLock);
    return FWaiting.size();
}

void TLauncher::SetHook(TLaunchFailedHook Hook)
{
    std::lock_guard l(FHookLock);
    FHook = std::move(Hook);
}

void TLauncher::Report(const std::vector<TFailure>& Failures)
{
    if (Failures.empty()) return;
    std::lock_guard l(FHookLock);
    if (FHook)
        for (const TFailure& f : Failures) FHook(f.Program, f.Error);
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
            close(pidfd);
            int status;
            pid_t r;
            while ((r = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {}
            if (r == pid) ++reaped;
        }
        bool drain;
        {
            std::lock_guard l(FLock);
            FRunning -= reaped;
            if (FHaveOrphans) SweepOrphans();
            drain = FRunning < MaxRunningCommands && !FWaiting.empty();
        }
        if (drain) {
            std::vector<TFailure> failures;
            {
                std::lock_guard start(FStartLock);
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

bool IsBlank(char C) { return C == ' ' || C == '\t' || C == '\n' || C == '\r' || C == '\v' || C == '\f'; }

} // namespace

std::vector<std::string> SplitCommandLine(const std::string& CommandLine, const TMacroReader& Macros)
{
    std::vector<std::string> args;
    std::string current;
    bool inArg = false, quoted = false;
    std::size_t pos = 0;
    while (pos < CommandLine.size()) {
        const char c = CommandLine[pos];
        if (c == '"') {
            quoted = !quoted;
            inArg = true;
        } else if (IsBlank(c) && !quoted) {
            if (inArg) args.push_back(std::move(current));
            current.clear();
            inArg = false;
        } else if (const std::size_t macro = Macros ? Macros(CommandLine, pos, current) : 0) {
            inArg = true;
            pos += macro;
            continue;
        } else {
            current += c;
            inArg = true;
        }
        ++pos;
    }
    if (inArg) args.push_back(std::move(current));
    return args;
}

bool WinExecArgv(std::vector<std::string> Args, int ShowCmd, const std::string& WorkDir)
{
    if (Args.empty()) return false;
    return Launcher().Start({std::move(Args), ShowCmd, WorkDir});
}

bool WinExec(const std::string& CommandLine, int ShowCmd) { return WinExecArgv(SplitCommandLine(CommandLine), ShowCmd); }

void SetLaunchFailedHook(TLaunchFailedHook Hook) { Launcher().SetHook(std::move(Hook)); }

std::size_t UnreapedChildren() { return Launcher().Unreaped(); }

std::size_t WaitingCommands() { return Launcher().Waiting(); }
