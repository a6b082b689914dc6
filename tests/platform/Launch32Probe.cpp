// Built for 32-bit x86 by the platform tests, every function's stack guarded,
// and run there: the child set-up hands the kernel its own sigaction and
// signal set, whose sizes differ from the 64-bit ones, so a layout that does
// not match overwrites the child's stack (the guard then ends it). Exit
// status 0 when every command ran and was reaped and a missing one failed.
#include "Launch.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

namespace {

void OnSignal(int) {}

int Fail(const char* What)
{
    std::fprintf(stderr, "launch32 probe: %s\n", What);
    return 1;
}

} // namespace

int main()
{
    PrepareProcess();
    // Handlers the child must set back to their default, one by one here:
    // the 32-bit start has no kernel call that clears them all.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGWINCH, SIGUSR1, SIGRTMIN + 3}) sigaction(sig, &action, nullptr);

    std::atomic<int> failed{0};
    const TLaunchFailed tell = [&](int) { ++failed; };
    for (int i = 0; i < 50; ++i)
        if (!WinExecArgv({"true"}, i % 2 ? SW_HIDE : SW_SHOWNORMAL, {}, tell)) return Fail("a command did not start");
    if (WinExecArgv({"sentinax-no-such-program-32"}, SW_HIDE, {}, tell)) return Fail("a missing program started");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (UnreapedChildren() > 0) {
        if (std::chrono::steady_clock::now() > deadline) return Fail("the commands were not reaped");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return failed == 1 ? 0 : Fail("the missing program was not told once");
}
