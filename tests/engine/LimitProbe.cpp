// Started by the launch tests with a soft limit of one process for its user:
// no thread and no child can be had. A new file's command then fails and is
// reported, and nothing throws out of ProcessChanges (an exception there would
// end the watcher's worker, and every later file would be lost). Once the
// limit is lifted, the next command starts and is reaped. Exit status 0 when
// all of that held; otherwise a line on standard error says what did not.
#include "Launch.h"
#include "NotifyBuffer.h"
#include "wfsU.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <sys/resource.h>
#include <thread>
#include <vector>

static int Fail(const char* What)
{
    std::fprintf(stderr, "limit probe: %s\n", What);
    return 1;
}

int main()
{
    std::vector<int> told;
    SetLaunchFailedHook([&](const std::string&, int Error) { told.push_back(Error); });
    TWFS w("Text", "*", "/in", "true [FileName]", 1, 65, false, [](TInfoCallBack) {});
    FillBuffer(w, {{1, u"a.txt"}});
    try {
        w.ProcessChanges();
    } catch (...) {
        return Fail("the launch threw at the limit of processes");
    }
    if (told != std::vector<int>{EAGAIN}) return Fail("the failed start was not told as EAGAIN");

    rlimit r{};
    getrlimit(RLIMIT_NPROC, &r);
    r.rlim_cur = r.rlim_max;
    if (setrlimit(RLIMIT_NPROC, &r) != 0) return Fail("cannot lift the limit");
    FillBuffer(w, {{1, u"b.txt"}});
    w.ProcessChanges();
    if (told.size() != 1) return Fail("the start after the limit was lifted failed");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (UnreapedChildren() > 0) {
        if (std::chrono::steady_clock::now() > deadline) return Fail("the child was not reaped");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}
