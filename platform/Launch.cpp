#include "Launch.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace {

// Trivially destructible, so a detached waiter may still touch it at exit.
std::atomic<std::size_t> gUnreaped{0};

// Reaps the children we started, each by its own pid. Neither SIGCHLD nor
// waitpid(-1): either would steal the children that other parts of the
// program (Qt's process handling, for one) start and wait for themselves.
// One thread polls a pidfd per running child plus an eventfd that announces
// new children, so it sleeps until something actually ends.
class TReaper {
public:
    TReaper()
    {
        FWake = eventfd(0, EFD_CLOEXEC);
        if (FWake >= 0) FThread = std::thread([this] { Run(); });
    }

    ~TReaper()
    {
        if (!FThread.joinable()) return;
        {
            std::lock_guard l(FLock);
            FStop = true;
        }
        Poke();
        FThread.join();
        for (auto& c : FChildren) close(c.second);
        close(FWake);
    }

    void Add(pid_t Pid)
    {
        ++gUnreaped;
        const int pidfd = FThread.joinable() ? int(syscall(SYS_pidfd_open, Pid, 0)) : -1;
        if (pidfd < 0) {
            // No pidfd on this kernel: a small thread of its own waits for it.
            std::thread([Pid] { WaitFor(Pid); }).detach();
            return;
        }
        {
            std::lock_guard l(FLock);
            FNew.emplace_back(Pid, pidfd);
        }
        Poke();
    }

    std::size_t Unreaped() const { return gUnreaped.load(); }

private:
    void Poke()
    {
        const std::uint64_t one = 1;
        while (write(FWake, &one, sizeof one) < 0 && errno == EINTR) {}
    }

    static void WaitFor(pid_t Pid)
    {
        int status;
        while (waitpid(Pid, &status, 0) < 0 && errno == EINTR) {}
        --gUnreaped;
    }

    void Run()
    {
        std::vector<pollfd> fds;
        for (;;) {
            fds.clear();
            fds.push_back({FWake, POLLIN, 0});
            for (auto& c : FChildren) fds.push_back({c.second, POLLIN, 0});
            if (poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // fds[k + 1] belongs to FChildren[k]; walk backwards so removing
            // one keeps the earlier indexes.
            for (std::size_t k = fds.size() - 1; k >= 1; --k) {
                if (!fds[k].revents) continue;
                WaitFor(FChildren[k - 1].first);
                close(FChildren[k - 1].second);
                FChildren.erase(FChildren.begin() + std::ptrdiff_t(k - 1));
            }
            if (fds[0].revents) {
                std::uint64_t n;
                while (read(FWake, &n, sizeof n) < 0 && errno == EINTR) {}
                std::lock_guard l(FLock);
                if (FStop) return;
                for (auto& c : FNew) FChildren.push_back(c);
                FNew.clear();
            }
        }
    }

    int FWake = -1;
    std::thread FThread;
    std::mutex FLock;
    bool FStop = false;                           // under FLock
    std::vector<std::pair<pid_t, int>> FNew;      // under FLock: (pid, pidfd) not yet polled
    std::vector<std::pair<pid_t, int>> FChildren; // reaper thread only
};

TReaper& Reaper()
{
    static TReaper reaper;
    return reaper;
}

bool IsBlank(char C) { return C == ' ' || C == '\t' || C == '\n' || C == '\r' || C == '\v' || C == '\f'; }

} // namespace

std::vector<std::string> SplitCommandLine(const std::string& CommandLine)
{
    std::vector<std::string> args;
    std::string current;
    bool inArg = false, quoted = false;
    for (char c : CommandLine) {
        if (c == '"') {
            quoted = !quoted;
            inArg = true;
        } else if (IsBlank(c) && !quoted) {
            if (inArg) args.push_back(std::move(current));
            current.clear();
            inArg = false;
        } else {
            current += c;
            inArg = true;
        }
    }
    if (inArg) args.push_back(std::move(current));
    return args;
}

bool WinExec(const std::string& CommandLine, int ShowCmd)
{
    std::vector<std::string> args = SplitCommandLine(CommandLine);
    if (args.empty() || args[0].empty()) return false;
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    const bool hide = ShowCmd == SW_HIDE;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (hide) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else {
        posix_spawn_file_actions_adddup2(&actions, 2, 1);
    }
    // Not every library opens its descriptors close-on-exec; none may leak.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    // The child starts with an empty signal mask and default dispositions for
    // the signals a desktop program commonly ignores or catches.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM})
        sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (hide) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr, flags);

    TReaper& reaper = Reaper(); // running before the first child exists
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false; // the C library has already reaped a child whose exec failed
    reaper.Add(pid);
    return true;
}

std::size_t UnreapedChildren() { return Reaper().Unreaped(); }
