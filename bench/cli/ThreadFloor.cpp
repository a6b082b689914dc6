// The floor of a thread per entry: N threads with the workers' stack size,
// each blocked on a condition variable as an idle worker is, and nothing
// else. Writes "ready" to standard error once every thread runs, then waits
// for a signal. What the scale case sets the headless watcher beside.
//
//   cli_thread_floor N
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

namespace {

std::mutex gLock;
std::condition_variable gCv;
std::atomic<int> gRunning{0};

void* Idle(void*)
{
    std::unique_lock l(gLock);
    ++gRunning;
    gCv.notify_all();
    gCv.wait(l, [] { return false; });
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    const int n = argc > 1 ? std::atoi(argv[1]) : 1000;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 64u << 10);
    for (int i = 0; i < n; ++i) {
        pthread_t t;
        if (pthread_create(&t, &attr, &Idle, nullptr) != 0) {
            std::fprintf(stderr, "cli_thread_floor: thread %d could not be made\n", i);
            return 1;
        }
        pthread_detach(t);
    }
    {
        std::unique_lock l(gLock);
        gCv.wait(l, [&] { return gRunning.load() == n; });
    }
    static const char kReady[] = "ready\n";
    [[maybe_unused]] const ssize_t w = write(STDERR_FILENO, kReady, sizeof kReady - 1);
    for (;;) pause();
}
