// Started by the launch tests in a process of its own, in one of three ways.
//
// Without arguments, with a soft limit of one process for its user: no thread
// and no child can be had. A new file's command then fails and is reported,
// and nothing throws out of ProcessChanges (an exception there would end the
// watcher's worker, and every later file would be lost). Once the limit is
// lifted, the next command starts and is reaped.
//
// "queue HOLD LOG N", with a limit of a few processes for its user: N
// commands (HOLD LOG i) started at once all run, each waiting while ours
// take every process the limit allows, and none is told as failed.
//
// "ignored N", with SIGCHLD ignored by whoever started it: N commands, more
// than may run at once, all run and are counted as ended, although the
// kernel reaps them itself.
//
// Exit status 0 when all of that held; otherwise a line on standard error says
// what did not.
#include "Launch.h"
#include "NotifyBuffer.h"
#include "wfsU.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

int Fail(const std::string& What)
{
    std::fprintf(stderr, "limit probe: %s\n", What.c_str());
    return 1;
}

bool WaitUntilAllEnded()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (UnreapedChildren() > 0 || WaitingCommands() > 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

int NoProcessAtAll()
{
    std::vector<int> told;
    TWFS w("Text", "*", "/in", "true [FileName]", 1, 65, false, [](TInfoCallBack) {});
    w.FLauncher = [&](const std::vector<std::string>& Args, int ShowCmd) {
        return WinExecArgv(Args, ShowCmd, {}, [&](int Error) { told.push_back(Error); });
    };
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
    if (!WaitUntilAllEnded()) return Fail("the child was not reaped");
    return 0;
}

int AllWaitForAProcess(const std::string& Hold, const std::string& Log, int N)
{
    std::mutex lock;
    std::vector<int> told;
    const TLaunchFailed tell = [&](int Error) {
        std::lock_guard l(lock);
        told.push_back(Error);
    };
    for (int i = 0; i < N; ++i)
        if (!WinExecArgv({Hold, Log, std::to_string(i)}, SW_HIDE, {}, tell))
            return Fail("command " + std::to_string(i) + " failed");
    if (!WaitUntilAllEnded()) return Fail("the commands did not all end");
    if (!told.empty()) {
        std::string errors;
        for (int e : told) errors += " " + std::to_string(e);
        return Fail(std::to_string(told.size()) + " commands were told as failed, with errno" + errors);
    }
    std::set<std::string> ran;
    std::ifstream in(Log);
    for (std::string line; std::getline(in, line);) ran.insert(line);
    if (ran.size() != std::size_t(N)) return Fail(std::to_string(ran.size()) + " of the commands ran");
    return 0;
}

int ReapedByTheKernel(int N)
{
    struct sigaction action {};
    sigaction(SIGCHLD, nullptr, &action);
    if (action.sa_handler != SIG_IGN) return Fail("SIGCHLD was not ignored at the start");
    for (int i = 0; i < N; ++i)
        if (!WinExecArgv({"true"}, SW_HIDE)) return Fail("command " + std::to_string(i) + " failed");
    if (!WaitUntilAllEnded())
        return Fail(std::to_string(UnreapedChildren()) + " still counted as running, " +
                    std::to_string(WaitingCommands()) + " waiting");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode.empty()) return NoProcessAtAll();
    if (mode == "queue" && argc == 5) return AllWaitForAProcess(argv[2], argv[3], std::stoi(argv[4]));
    if (mode == "ignored" && argc == 3) return ReapedByTheKernel(std::stoi(argv[2]));
    return Fail("unknown mode");
}
