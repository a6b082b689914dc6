#include "Spawn.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <string_view>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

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

// The child's stack. The child keeps a few words on it and calls nothing but
// the system.
constexpr std::size_t kChildStackSize = 64 * 1024;

// glibc's own signals (thread cancellation, set*id across threads): the child
// ignores them until its exec, as the C library's spawn does.
constexpr int kFirstInternalSignal = 32, kLastInternalSignal = 33;
constexpr int kSignals = _NSIG - 1; // the kernel's, numbered from 1
constexpr std::size_t kSigSetSize = _NSIG / 8;

// The kernel's signal set and its struct sigaction as rt_sigaction reads and
// writes it, which is not the C library's: its size and order differ between
// architectures, and the kernel writes the whole of the old one.
struct TKernelSigSet {
    unsigned long Bits[kSigSetSize / sizeof(unsigned long)];
};
#if (defined(__x86_64__) && defined(__LP64__)) || defined(__i386__) || defined(__aarch64__) || defined(__arm__) ||   \
    defined(__powerpc__) || defined(__s390__)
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
    const char* const* Files; // tried in order: the PATH search done beforehand
    std::size_t FileCount;
    const char* WorkDir; // nullptr: ours
    int DevNull;         // -1: opened in the child
    bool Hide;
    std::uint64_t SigDefault;
    bool HandlersCleared; // the kernel has set every handler back to SIG_DFL
    int Error;            // set by a child that cannot become the command
};

// The child's code: plain system calls only, uninstrumented (see
// TChildPlan). A step that can fail answers the errno value of what failed.
#define SENTINAX_CHILD_CODE __attribute__((no_sanitize("address", "thread", "undefined"), noinline))

SENTINAX_CHILD_CODE void ResetSignals(const TChildPlan& C)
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
}

// Standard input from /dev/null; output and errors to it too when hidden (in
// a session of its own), else to our standard error; no other descriptor.
SENTINAX_CHILD_CODE int SetUpDescriptors(const TChildPlan& C)
{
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
    return 0;
}

// Returns only when no file of the search could be run.
SENTINAX_CHILD_CODE int ExecAlongSearch(const TChildPlan& C)
{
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

SENTINAX_CHILD_CODE int ChildSetUp(TChildPlan& C)
{
    ResetSignals(C);
    if (const int error = SetUpDescriptors(C)) return error;
    if (C.WorkDir && syscall(SYS_chdir, C.WorkDir) < 0) return errno;
    const TKernelSigSet none{};
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, kSigSetSize);
    return ExecAlongSearch(C);
}

SENTINAX_CHILD_CODE int ChildMain(void* Plan)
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

// With every signal blocked, on Stack (kChildStackSize bytes, its lowest page
// a guard): the child's pid, or -errno. PidFd receives the child's pidfd when
// WithPidFd. Clone3 is cleared for good on a kernel without the clone3 we use.
pid_t Clone(TChildPlan& Plan, void* Stack, bool& Clone3, bool WithPidFd, int& PidFd)
{
#if defined(__x86_64__)
    const long page = sysconf(_SC_PAGESIZE);
    if (Clone3) {
        // The kernel sets the child's handlers back to SIG_DFL as it copies
        // them, instead of the child asking for every signal's one by one.
        constexpr std::uint64_t kClearSigHand = 0x100000000ULL;
        struct {
            std::uint64_t Flags, PidFd, ChildTid, ParentTid, ExitSignal, Stack, StackSize, Tls;
        } args{};
        args.Flags = CLONE_VM | CLONE_VFORK | kClearSigHand | (WithPidFd ? CLONE_PIDFD : 0);
        args.PidFd = WithPidFd ? std::uint64_t(reinterpret_cast<std::uintptr_t>(&PidFd)) : 0;
        args.ExitSignal = SIGCHLD;
        args.Stack = reinterpret_cast<std::uintptr_t>(Stack) + std::uint64_t(page);
        args.StackSize = kChildStackSize - std::size_t(page);
        Plan.HandlersCleared = true;
        const long pid = SentinaxClone3(&args, sizeof args, &ChildMain, &Plan);
        // A kernel older than the clearing of handlers (5.5): as below.
        if (pid != -ENOSYS && pid != -E2BIG && !(pid == -EINVAL && !WithPidFd)) return pid_t(pid);
        Clone3 = false;
    }
#else
    (void)Clone3;
#endif
    Plan.HandlersCleared = false;
    void* top = static_cast<char*>(Stack) + kChildStackSize;
    const int flags = CLONE_VM | CLONE_VFORK | SIGCHLD | (WithPidFd ? CLONE_PIDFD : 0);
    const pid_t pid = __clone(&ChildMain, top, flags, &Plan, WithPidFd ? &PidFd : nullptr, nullptr, nullptr);
    return pid < 0 ? -errno : pid;
}

} // namespace

TSpawner::TSpawner()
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
}

TSpawner::~TSpawner()
{
    if (FDevNull >= 0) close(FDevNull);
    if (FStack) munmap(FStack, kChildStackSize);
}

int TSpawner::EnsureStack()
{
    if (FStack) return 0;
    // Its lowest page stays inaccessible: an overflow faults.
    void* stack = mmap(nullptr, kChildStackSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    const long page = sysconf(_SC_PAGESIZE);
    if (stack == MAP_FAILED) return errno;
    if (mprotect(static_cast<char*>(stack) + page, kChildStackSize - std::size_t(page), PROT_READ | PROT_WRITE) !=
        0) {
        const int error = errno;
        munmap(stack, kChildStackSize);
        return error;
    }
    FStack = stack;
    return 0;
}

TSpawned TSpawner::Spawn(const std::vector<std::string>& Args, bool Hide, const std::string& WorkDir, bool WantPidFd)
{
    // The child is started like the C library's spawn does it, a vfork on a
    // stack of its own, but on one stack kept for all starts (they take turns
    // under the caller's lock): a stack mapped and unmapped for every start
    // costs a flush of every processor's TLB that runs a thread of ours.
    TSpawned out;
    std::vector<std::string> files;
    out.Error = SearchList(Args[0], files);
    if (out.Error == 0) out.Error = EnsureStack();
    if (out.Error != 0) return out;
    std::vector<char*> argv;
    argv.reserve(Args.size() + 1);
    for (const std::string& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<const char*> paths;
    paths.reserve(files.size());
    for (const std::string& f : files) paths.push_back(f.c_str());
    TChildPlan plan{argv.data(), environ, paths.data(), paths.size(), WorkDir.empty() ? nullptr : WorkDir.c_str(),
                    FDevNull,    Hide,    FSigDefault,  false,        0};
    // Every signal blocked until the child has set its own: no handler of
    // ours may run in it. The C library's internal ones too, hence the
    // system call.
    const TKernelSigSet all = AllSignals();
    TKernelSigSet old{};
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, &old, kSigSetSize);
    // The pidfd comes with the child, one system call less; without a
    // descriptor to spare (or on a kernel without it) the child is started
    // without one, and the launcher gets it or makes the child an orphan.
    const bool withPidFd = FPidFdAtStart && WantPidFd;
    pid_t pid = Clone(plan, FStack, FClone3, withPidFd, out.PidFd);
    if (pid < 0 && withPidFd && (pid == -EINVAL || pid == -EMFILE || pid == -ENFILE)) {
        if (pid == -EINVAL) FPidFdAtStart = false;
        out.PidFd = -1;
        pid = Clone(plan, FStack, FClone3, false, out.PidFd);
    }
    if (pid < 0) out.Error = int(-pid);
    out.NoProcess = pid == -EAGAIN;
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &old, nullptr, kSigSetSize);
    if (pid >= 0 && plan.Error != 0) {
        // It has already ended: reaped here, never counted.
        out.Error = plan.Error;
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
        if (out.PidFd >= 0) close(out.PidFd);
        out.PidFd = -1;
    }
    out.Pid = pid;
    return out;
}
