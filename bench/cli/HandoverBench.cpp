// The cost of each hand-over on the road of one change through sentinax-watch,
// measured with the pieces the program uses:
//   kernel -> reader  : a thread blocked in read() on an inotify descriptor
//   reader -> worker  : TChangePort::Post to an idle-priority worker in Wait
//   worker -> main    : TThread::Synchronize to a main thread asleep in poll()
//                       on the wake eventfd, as sentinax-watch's loop is
//   main -> consumer  : one line written to a pipe, read by a blocked reader
// Each sample is one change, 1 ms after the last, so every receiver is asleep.
// Every stage has a deadline: one that passes it says so, reports what it got,
// and the bench ends with exit code 3 after the other stages.
#include "DirWatch.h"
#include "Thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;
constexpr int kSamples = 1000;
// A stage takes about 1.5 s when nothing goes wrong.
constexpr auto kStageDeadline = 60s;
bool gGaveUp = false;

std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(TClock::now().time_since_epoch()).count();
}

void Report(const char* Stage, std::vector<double> Us)
{
    if (Us.size() < std::size_t(kSamples)) {
        gGaveUp = true;
        std::printf("  %-20s GAVE UP after %lld s: %zu of %d changes arrived\n", Stage,
                    static_cast<long long>(kStageDeadline.count()), Us.size(), kSamples);
        if (Us.empty()) return;
    }
    std::sort(Us.begin(), Us.end());
    const double median = Us[Us.size() / 2];
    const double p99 = Us[std::min(Us.size() - 1, std::size_t(std::ceil(0.99 * double(Us.size()))) - 1)];
    std::printf("  %-20s median %7.1f us   p99 %7.1f us\n", Stage, median, p99);
}

// Counts events, not reads: one read may return several.
std::vector<double> KernelToReader()
{
    char tmpl[] = "/tmp/sentinax-handover-XXXXXX";
    if (!mkdtemp(tmpl)) return {};
    const std::string dir = tmpl;
    const int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    inotify_add_watch(fd, dir.c_str(), IN_CREATE);
    std::vector<std::atomic<std::int64_t>> made(kSamples);
    std::vector<double> us;
    const auto deadline = TClock::now() + kStageDeadline;
    std::atomic<bool> over{false};
    std::thread reader([&] {
        alignas(inotify_event) char buf[4096];
        while (us.size() < std::size_t(kSamples) && TClock::now() < deadline) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            const ssize_t got = read(fd, buf, sizeof buf);
            const std::int64_t at = NowNs();
            for (ssize_t pos = 0; got > 0 && pos + ssize_t(sizeof(inotify_event)) <= got;) {
                inotify_event e;
                std::memcpy(&e, buf + pos, sizeof e);
                const int i = std::atoi(buf + pos + sizeof e + 1); // "f<i>"
                if (i >= 0 && i < kSamples) us.push_back(double(at - made[std::size_t(i)].load()) / 1e3);
                pos += ssize_t(sizeof e + e.len);
            }
        }
        over = true;
    });
    for (int i = 0; i < kSamples && !over; ++i) {
        std::this_thread::sleep_for(1ms);
        made[std::size_t(i)] = NowNs();
        const int f = open((dir + "/f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        close(f);
    }
    reader.join();
    close(fd);
    std::filesystem::remove_all(dir);
    return us;
}

// A worker like a watcher's: idle priority, waits on its port, hands each
// delivery to the main thread and waits for it.
class TProbeWorker : public TThread {
public:
    explicit TProbeWorker(TChangePort& Port) : FPort(Port) { SetPriority(tpIdle); }
    ~TProbeWorker() override
    {
        Terminate();
        FPort.Wake();
        StopAndWait();
    }
    std::vector<double> FToWorker, FToMain;
    std::atomic<std::int64_t> FPosted{0};
    std::atomic<int> FDone{0};

protected:
    void Execute() override
    {
        unsigned char buffer[4097];
        while (!Terminated()) {
            std::memset(buffer, 0, sizeof buffer);
            std::uint32_t bytes = 0;
            if (FPort.Wait(buffer, sizeof buffer, bytes) != TChangePort::psRecords) continue;
            const std::int64_t got = NowNs();
            FToWorker.push_back(double(got - FPosted.load()) / 1e3);
            Synchronize([&] {
                FToMain.push_back(double(NowNs() - got) / 1e3);
                ++FDone;
            });
        }
    }

private:
    TChangePort& FPort;
};

void ReaderWorkerMain(std::vector<double>& ToWorker, std::vector<double>& ToMain)
{
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    SetSynchronizeWakeHook([wake] {
        const std::uint64_t one = 1;
        (void)!write(wake, &one, sizeof one);
    });
    TChangePort port;
    {
        TProbeWorker worker(port);
        worker.Resume();
        const auto deadline = TClock::now() + kStageDeadline;
        std::thread poster([&] {
            for (int i = 0; i < kSamples && TClock::now() < deadline; ++i) {
                std::this_thread::sleep_for(1ms);
                worker.FPosted = NowNs();
                port.Post({TChange::ckRecord, 1, u"f.dat"});
                // The next change only once this one reached the main thread.
                while (worker.FDone.load() <= i && TClock::now() < deadline) std::this_thread::sleep_for(50us);
            }
        });
        while (worker.FDone.load() < kSamples && TClock::now() < deadline) {
            pollfd p = {wake, POLLIN, 0};
            poll(&p, 1, 100);
            std::uint64_t n;
            (void)!read(wake, &n, sizeof n);
            CheckSynchronize();
        }
        poster.join();
        // Ended before its figures are read: after a deadline it may still be
        // on its way to the main thread.
        worker.Terminate();
        port.Wake();
        worker.StopAndWait();
        ToWorker = worker.FToWorker;
        ToMain = worker.FToMain;
    }
    SetSynchronizeWakeHook({});
    close(wake);
}

std::vector<double> MainToConsumer()
{
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return {};
    std::atomic<std::int64_t> written{0};
    std::vector<double> us;
    const auto deadline = TClock::now() + kStageDeadline;
    std::thread consumer([&] {
        char buf[4096];
        while (us.size() < std::size_t(kSamples) && TClock::now() < deadline) {
            pollfd pf = {p[0], POLLIN, 0};
            if (poll(&pf, 1, 100) <= 0) continue;
            const ssize_t got = read(p[0], buf, sizeof buf);
            if (got <= 0) return;
            // Lines, not reads: two writes may come out of one read.
            const std::int64_t at = NowNs();
            for (ssize_t i = 0; i < got; ++i)
                if (buf[i] == '\n') us.push_back(double(at - written.load()) / 1e3);
        }
    });
    const std::string line =
        "2026-12-22T18:31:39.123+00:00\t1\tBench0\t/tmp/sentinax-bench/1-latency/\tf000001.dat\n";
    for (int i = 0; i < kSamples && TClock::now() < deadline; ++i) {
        std::this_thread::sleep_for(1ms);
        written = NowNs();
        (void)!write(p[1], line.data(), line.size());
    }
    consumer.join();
    close(p[0]);
    close(p[1]);
    return us;
}

} // namespace

int main()
{
    std::printf("hand-over costs, %d changes 1 ms apart:\n", kSamples);
    Report("kernel -> reader", KernelToReader());
    std::vector<double> toWorker, toMain;
    ReaderWorkerMain(toWorker, toMain);
    Report("reader -> worker", toWorker);
    Report("worker -> main", toMain);
    Report("main -> consumer", MainToConsumer());
    return gGaveUp ? 3 : 0;
}
