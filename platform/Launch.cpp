#include "Launch.h"

#include "Thread.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <utility>

extern char** environ;

// The C library's own entry of clone: the sanitizers' runtime wraps the
// public name and would treat a child sharing our memory as a fork.
extern "C" int __clone(int (*Fn)(void*), void* Stack, int Flags, void* Arg, ...);

#if defined(__x86_64__)
// clone3 with a function to run on the new stack, which the C library does
// not offer: answers the child's pid or -errno in the parent; the child calls
// Fn(Arg) and ends with its result.
extern "C" long SentinaxClone3(void* Args, unsigned long Size, int (*Fn)(void*), void* Arg);
asm(R"(
    .text
    .p2align 4
    .globl SentinaxClone3
    .hidden SentinaxClone3
    .type SentinaxClone3, @function
SentinaxClone3:
    endbr64
    movq %rdx, %r8
    movq %rcx, %r9
    movl $435, %eax
    syscall
    testq %rax, %rax
    jz 1f
    ret
1:
    xorl %ebp, %ebp
    movq %r9, %rdi
    call *%r8
    movl %eax, %edi
    movl $231, %eax
    syscall
    hlt
    .size SentinaxClone3, .-SentinaxClone3
)");
#endif

namespace {

struct TCommand {
    std::vector<std::string> Args;
    int ShowCmd = SW_SHOWNORMAL;
    std::string WorkDir; // empty: ours
};

struct TChildPlan;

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
    // FRunning, giving the place back when it fails. 0, the errno value, or
    // kRequeued when no process could be had now while others of ours run:
    // Command is then first in the queue again, to start when one ends.
    int Spawn(TCommand& Command);
    // With FStartLock held and every signal blocked: the child's pid, or
    // -errno. PidFd receives the child's pidfd when WithPidFd.
    pid_t Clone(TChildPlan& Plan, bool WithPidFd, int& PidFd);
    // With FStartLock held: starts waiting commands while places are free.
    void Drain(std::vector<TFailure>& Failures);
    // With FLock held.
    void Watch(pid_t Pid, int PidFd);
    void SweepOrphans();
    void EnsureReaper();
    void Poke();

    // With FLock held: appends Command to the queue, or answers false when
    // the queue holds kMaxWaitingBytes already.
    bool Enqueue(TCommand& Command);

    void Report(const std::vector<TFailure>& Failures);
    static void* ReaperMain(void* Self);
    void ReaperLoop();

    // A forked copy of the process shares our epoll set and eventfd and has
    // no reaper thread: without a fresh start there, its launches would feed
    // the parent's reaper, which closes and waits for what it is told of.
    static void ForkPrepare();
    static void ForkParent();
    static void ForkChild();

    std::mutex FStartLock;
    std::mutex FLock;
    std::size_t FRunning = 0;          // started (or being started) and not reaped yet
    std::deque<TCommand> FWaiting;     // in the order given
    std::size_t FWaitingBytes = 0;     // the memory FWaiting's commands take, about
    std::vector<pid_t> FOrphans;       // started, without a pidfd
    std::atomic<bool> FHaveOrphans{false};
    int FEpoll = -1;
    int FPoke = -1;                    // eventfd: orphans to look after, or the end
    std::atomic<bool> FStopping{false};
    bool FReaperUp = false;
    pthread_t FReaper{};
    int FDevNull = -1;
    std::uint64_t FSigDefault = 0;     // signals the child sets back to their default action
    void* FStack = nullptr;            // the child's stack, used by one start at a time
    bool FPidFdAtStart = true;         // the kernel hands over a pidfd with the child
    bool FClone3 = true;               // clone3 clears the child's handlers

    // The hook is called with no lock held, so that it may launch; SetHook
    // waits until no call of the hook it replaces runs any more. Copies of
    // FHook are made and dropped only under FHookLock.
    std::mutex FHookLock;
    std::condition_variable FHookDone;
    std::shared_ptr<const TLaunchFailedHook> FHook;
};

TLauncher* gLauncher = nullptr;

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
std::uint64_t ChildMark(pid_t Pid, int PidFd) { return std::uint64_t(std::uint32_t(Pid)) << 32 | std::uint32_t(PidFd); }

// How often the ends of orphans are looked for.
constexpr int kOrphanSweepMs = 50;

// The child's stack. The child keeps a few words on it and calls nothing but
// the system.
constexpr std::size_t kChildStackSize = 64 * 1024;

// glibc's own signals (thread cancellation, set*id across threads): the child
// ignores them until its exec, as the C library's spawn does.
constexpr int kFirstInternalSignal = 32, kLastInternalSignal = 33;
constexpr int kSignals = _NSIG - 1;       // the kernel's, numbered from 1
constexpr std::size_t kSigSetSize = _NSIG / 8;

// The kernel's signal set and its struct sigaction as rt_sigaction reads and
// writes it, which is not the C library's: its size and order differ between
// architectures, and the kernel writes the whole of the old one.
struct TKernelSigSet {
    unsigned long Bits[kSigSetSize / sizeof(unsigned long)];
};
#if (defined(__x86_64__) && defined(__LP64__)) || defined(__i386__) || defined(__aarch64__) || \
    defined(__arm__) || defined(__powerpc__) || defined(__s390__)
struct TKernelSigaction {
    unsigned long Handler; // 0 SIG_DFL, 1 SIG_IGN, or the handler
    unsigned long Flags;
    unsigned long Restorer;
    TKernelSigSet Mask;
};
constexpr std::size_t kKernelSigactionSize = 3 * sizeof(long) + kSigSetSize;
#elif defined(__riscv) || defined(__loongarch__)
struct TKernelSigaction {
    unsigned long Handler;
    unsigned long Flags;
    TKernelSigSet Mask;
};
constexpr std::size_t kKernelSigactionSize = 2 * sizeof(long) + kSigSetSize;
#elif defined(__mips__)
struct TKernelSigaction {
    unsigned int Flags;
    unsigned long Handler;
    TKernelSigSet Mask;
};
constexpr std::size_t kKernelSigactionSize = 2 * sizeof(long) + kSigSetSize;
#else
#error "the kernel's struct sigaction is not known for this architecture"
#endif
static_assert(sizeof(TKernelSigaction) == kKernelSigactionSize, "the kernel's struct sigaction");
static_assert(kSigSetSize == sizeof(TKernelSigSet) && kSigSetSize >= 8, "the kernel's signal set");

TKernelSigSet AllSignals()
{
    TKernelSigSet all;
    for (unsigned long& b : all.Bits) b = ~0UL;
    return all;
}

// All a child needs to become the command, made before it exists. The child
// shares our memory and runs while the starting thread waits for its exec, so
// it may only make system calls: no allocation, no lock, no errno of its own,
// nothing that the C library or a sanitizer keeps track of.
struct TChildPlan {
    char* const* Argv;
    char* const* Envp;
    const char* const* Files;  // tried in order: the PATH search done beforehand
    std::size_t FileCount;
    const char* WorkDir;       // nullptr: ours
    int DevNull;               // -1: opened in the child
    bool Hide;
    std::uint64_t SigDefault;
    bool HandlersCleared;      // the kernel has set every handler back to SIG_DFL
    int Error;                 // set by a child that cannot become the command
};

// Plain system calls only, uninstrumented: see TChildPlan. Answers the errno
// value of the step that failed.
__attribute__((no_sanitize("address", "thread", "undefined"), noinline)) int ChildSetUp(TChildPlan& C)
{
    // Every signal that has a handler here, and those the command is to find
    // at their default action, back to that default; then none can reach a
    // handler of ours in this copy once signals are let in (handlers the
    // kernel has already cleared need no asking). A failure is not fatal, as
    // in the C library's spawn.
    TKernelSigaction act{}; // every field zero: SIG_DFL, no flags, an empty mask
    for (int sig = 1; sig <= kSignals; ++sig) {
        TKernelSigaction old{};
        act.Handler = 0;
        if (sig >= kFirstInternalSignal && sig <= kLastInternalSignal) {
            act.Handler = 1; // SIG_IGN
        } else if (sig > 64 || !(C.SigDefault >> (sig - 1) & 1)) {
            if (C.HandlersCleared) continue;
            if (syscall(SYS_rt_sigaction, sig, nullptr, &old, kSigSetSize) != 0) continue;
            if (old.Handler == 0 || old.Handler == 1) continue; // SIG_DFL, SIG_IGN
        }
        syscall(SYS_rt_sigaction, sig, &act, nullptr, kSigSetSize);
    }
    if (C.Hide && syscall(SYS_setsid) < 0) return errno;
    if (C.DevNull >= 0) {
        if (syscall(SYS_dup3, C.DevNull, 0, 0) < 0) return errno;
        if (C.Hide) {
            if (syscall(SYS_dup3, C.DevNull, 1, 0) < 0) return errno;
            if (syscall(SYS_dup3, C.DevNull, 2, 0) < 0) return errno;
        }
    } else {
        // Each open takes the lowest free number; moved where it belongs.
        const int modes[2] = {O_RDONLY, O_WRONLY};
        for (int fd = 0; fd < (C.Hide ? 2 : 1); ++fd) {
            const long got = syscall(SYS_openat, AT_FDCWD, "/dev/null", modes[fd], 0);
            if (got < 0) return errno;
            if (got != fd) {
                if (syscall(SYS_dup3, got, fd, 0) < 0) return errno;
                syscall(SYS_close, got);
            }
        }
        if (C.Hide && syscall(SYS_dup3, 1, 2, 0) < 0) return errno;
    }
    if (!C.Hide && syscall(SYS_dup3, 2, 1, 0) < 0) return errno;
    // Not every library opens its descriptors close-on-exec; none may leak.
    if (syscall(SYS_close_range, 3u, ~0u, 0u) < 0) {
        if (errno != ENOSYS) return errno;
        // An old kernel: each one by hand, up to the limit (or a million).
        rlimit limit{};
        long top = 1L << 20;
        if (syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, nullptr, &limit) == 0 && limit.rlim_cur < rlim_t(top))
            top = long(limit.rlim_cur);
        for (long fd = 3; fd < top; ++fd) syscall(SYS_close, fd);
    }
    if (C.WorkDir && syscall(SYS_chdir, C.WorkDir) < 0) return errno;
    const TKernelSigSet none{};
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, kSigSetSize);
    // execvp's rules: a file that is missing or not ours to run sends the
    // search on, and EACCES is told if nothing ran; any other error is the
    // answer. A file that is no program is never handed to a shell.
    bool denied = false;
    int error = ENOENT;
    for (std::size_t i = 0; i < C.FileCount; ++i) {
        syscall(SYS_execve, C.Files[i], C.Argv, C.Envp);
        error = errno;
        switch (error) {
        case EACCES:
            denied = true;
            [[fallthrough]];
        case ENOENT:
        case ESTALE:
        case ENOTDIR:
        case ENODEV:
        case ETIMEDOUT:
            continue;
        default:
            return error;
        }
    }
    return denied ? EACCES : error;
}

__attribute__((no_sanitize("address", "thread", "undefined"), noinline)) int ChildMain(void* Plan)
{
    TChildPlan& c = *static_cast<TChildPlan*>(Plan);
    c.Error = ChildSetUp(c);
    syscall(SYS_exit_group, 127);
    return 127;
}

// The files execvp would try for File, in its order, with its errors for a
// name it would not search: 0 or the errno value.
int SearchList(const std::string& File, std::vector<std::string>& Files)
{
    if (File.empty()) return ENOENT;
    if (File.find('/') != std::string::npos) {
        Files.push_back(File);
        return 0;
    }
    if (File.size() > NAME_MAX) return ENAMETOOLONG;
    const char* env = getenv("PATH");
    const std::string_view path = env ? env : "/bin:/usr/bin";
    const std::size_t longest = std::min<std::size_t>(path.size(), PATH_MAX - 1);
    std::size_t from = 0;
    for (;;) {
        const std::size_t end = std::min(path.find(':', from), path.size());
        const std::string_view dir = path.substr(from, end - from);
        if (dir.size() <= longest) {
            // An empty entry is the working folder.
            std::string& f = Files.emplace_back(dir);
            if (!dir.empty()) f += '/';
            f += File;
        }
        if (end == path.size()) break;
        from = end + 1;
    }
    return 0;
}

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
    for (int s : {SIGPIPE, SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM})
        FSigDefault |= std::uint64_t(1) << (s - 1);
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
    gLauncher->FHookLock.lock();
}

void TLauncher::ForkParent()
{
    gLauncher->FHookLock.unlock();
    gLauncher->FLock.unlock();
    gLauncher->FStartLock.unlock();
}

void TLauncher::ForkChild()
{
    TLauncher& l = *gLauncher;
    // Our copies of the parent's set and eventfd; closing them leaves the
    // parent's alone. The parent's children and queue are not ours.
    if (l.FPoke >= 0) close(l.FPoke);
    if (l.FEpoll >= 0) close(l.FEpoll);
    l.FPoke = l.FEpoll = -1;
    l.FReaperUp = false;
    l.FStopping = false;
    l.FRunning = 0;
    l.FWaiting.clear();
    l.FWaitingBytes = 0;
    l.FOrphans.clear();
    l.FHaveOrphans = false;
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
    if (FDevNull >= 0) close(FDevNull);
    if (FStack) munmap(FStack, kChildStackSize);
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
    // The child is started like the C library's spawn does it, a vfork on a
    // stack of its own, but on one stack kept for all starts (they take turns
    // under FStartLock): a stack mapped and unmapped for every start costs a
    // flush of every processor's TLB that runs a thread of ours.
    std::vector<std::string> files;
    int rc = SearchList(Command.Args[0], files);
    if (rc == 0 && !FStack) {
        // Its lowest page stays inaccessible: an overflow faults.
        void* stack = mmap(nullptr, kChildStackSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        const long page = sysconf(_SC_PAGESIZE);
        if (stack == MAP_FAILED) {
            rc = errno;
        } else if (mprotect(static_cast<char*>(stack) + page, kChildStackSize - std::size_t(page), PROT_READ | PROT_WRITE) != 0) {
            rc = errno;
            munmap(stack, kChildStackSize);
        } else {
            FStack = stack;
        }
    }
    pid_t pid = -1;
    int pidfd = -1;
    bool noProcess = false; // the clone failed for want of a process
    if (rc == 0) {
        std::vector<char*> argv;
        argv.reserve(Command.Args.size() + 1);
        for (const std::string& a : Command.Args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<const char*> paths;
        paths.reserve(files.size());
        for (const std::string& f : files) paths.push_back(f.c_str());
        TChildPlan plan{argv.data(),
                        environ,
                        paths.data(),
                        paths.size(),
                        Command.WorkDir.empty() ? nullptr : Command.WorkDir.c_str(),
                        FDevNull,
                        Command.ShowCmd == SW_HIDE,
                        FSigDefault,
                        false,
                        0};
        // Every signal blocked until the child has set its own: no handler of
        // ours may run in it. The C library's internal ones too, hence the
        // system call.
        const TKernelSigSet all = AllSignals();
        TKernelSigSet old{};
        syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, &old, kSigSetSize);
        // The pidfd comes with the child, one system call less; without a
        // descriptor to spare (or on a kernel without it) the child is started
        // without one, and Watch gets it or makes the child an orphan.
        const bool withPidFd = FPidFdAtStart && FReaperUp;
        pid = Clone(plan, withPidFd, pidfd);
        if (pid < 0 && withPidFd && (pid == -EINVAL || pid == -EMFILE || pid == -ENFILE)) {
            if (pid == -EINVAL) FPidFdAtStart = false;
            pidfd = -1;
            pid = Clone(plan, false, pidfd);
        }
        if (pid < 0) rc = int(-pid);
        noProcess = pid == -EAGAIN;
        syscall(SYS_rt_sigprocmask, SIG_SETMASK, &old, nullptr, kSigSetSize);
        if (pid >= 0 && plan.Error != 0) {
            // It has already ended: reaped here, never counted.
            rc = plan.Error;
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
            if (pidfd >= 0) close(pidfd);
        }
    }
    std::lock_guard l(FLock);
    if (rc == 0) {
        Watch(pid, pidfd);
        return 0;
    }
    --FRunning;
    // At the limit of processes (RLIMIT_NPROC) a command waits for one of
    // ours to end, which frees a process, rather than being lost; with none
    // of ours running (or no reaper to tell of an end) nothing would free
    // one, and it fails. Checked under FLock: the reaper counts an end and
    // then looks at the queue under it, so the end that frees a place for
    // this command cannot slip in between.
    if (noProcess && FRunning > 0 && FReaperUp) {
        FWaitingBytes += CommandBytes(Command);
        FWaiting.push_front(std::move(Command));
        return kRequeued;
    }
    return rc;
}

pid_t TLauncher::Clone(TChildPlan& Plan, bool WithPidFd, int& PidFd)
{
#if defined(__x86_64__)
    const long page = sysconf(_SC_PAGESIZE);
    if (FClone3) {
        // The kernel sets the child's handlers back to SIG_DFL as it copies
        // them, instead of the child asking for every signal's one by one.
        constexpr std::uint64_t kClearSigHand = 0x100000000ULL;
        struct {
            std::uint64_t Flags, PidFd, ChildTid, ParentTid, ExitSignal, Stack, StackSize, Tls;
        } args{};
        args.Flags = CLONE_VM | CLONE_VFORK | kClearSigHand | (WithPidFd ? CLONE_PIDFD : 0);
        args.PidFd = WithPidFd ? std::uint64_t(reinterpret_cast<std::uintptr_t>(&PidFd)) : 0;
        args.ExitSignal = SIGCHLD;
        args.Stack = reinterpret_cast<std::uintptr_t>(FStack) + std::uint64_t(page);
        args.StackSize = kChildStackSize - std::size_t(page);
        Plan.HandlersCleared = true;
        const long pid = SentinaxClone3(&args, sizeof args, &ChildMain, &Plan);
        // A kernel older than the clearing of handlers (5.5): as below.
        if (pid != -ENOSYS && pid != -E2BIG && !(pid == -EINVAL && !WithPidFd)) return pid_t(pid);
        FClone3 = false;
    }
#endif
    Plan.HandlersCleared = false;
    void* top = static_cast<char*>(FStack) + kChildStackSize;
    const int flags = CLONE_VM | CLONE_VFORK | SIGCHLD | (WithPidFd ? CLONE_PIDFD : 0);
    const pid_t pid = __clone(&ChildMain, top, flags, &Plan, WithPidFd ? &PidFd : nullptr, nullptr, nullptr);
    return pid < 0 ? -errno : pid;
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
            FWaitingBytes -= CommandBytes(next);
            ++FRunning;
        }
        const int error = Spawn(next);
        if (error == kRequeued) return; // until one of ours ends
        if (error) Failures.push_back({next.Args[0], error});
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
        std::lock_guard start(FStartLock);
        Drain(failures);
        bool now;
        {
            std::lock_guard l(FLock);
            EnsureReaper();
            if (FHaveOrphans) SweepOrphans();
            now = FRunning < MaxRunningCommands && FWaiting.empty();
            if (now) {
                ++FRunning;
            } else if (!Enqueue(Command)) {
                failures.push_back({Command.Args[0], ENOBUFS});
                accepted = false;
            }
        }
        if (now) {
            std::string program = Command.Args[0];
            const int error = Spawn(Command);
            if (error != 0 && error != kRequeued) {
                failures.push_back({std::move(program), error});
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
    std::shared_ptr<const TLaunchFailedHook> next;
    if (Hook) next = std::make_shared<const TLaunchFailedHook>(std::move(Hook));
    std::unique_lock l(FHookLock);
    const std::shared_ptr<const TLaunchFailedHook> old = std::exchange(FHook, std::move(next));
    FHookDone.wait(l, [&] { return !old || old.use_count() == 1; });
}

void TLauncher::Report(const std::vector<TFailure>& Failures)
{
    if (Failures.empty()) return;
    std::shared_ptr<const TLaunchFailedHook> hook;
    {
        std::lock_guard l(FHookLock);
        hook = FHook;
    }
    if (!hook) return;
    for (const TFailure& f : Failures) (*hook)(f.Program, f.Error);
    {
        std::lock_guard l(FHookLock);
        hook.reset();
    }
    FHookDone.notify_all();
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

bool WinExecArgv(std::vector<std::string> Args, int ShowCmd, const std::string& WorkDir)
{
    if (Args.empty()) return false;
    // The program inherits the starting thread's policy: the main thread's,
    // also when an idle worker starts it.
    const TMainThreadPolicy policy;
    return Launcher().Start({std::move(Args), ShowCmd, WorkDir});
}

bool WinExec(const std::string& CommandLine, int ShowCmd) { return WinExecArgv(SplitCommandLine(CommandLine), ShowCmd); }

void SetLaunchFailedHook(TLaunchFailedHook Hook) { Launcher().SetHook(std::move(Hook)); }

std::size_t UnreapedChildren() { return Launcher().Unreaped(); }

std::size_t WaitingCommands() { return Launcher().Waiting(); }
