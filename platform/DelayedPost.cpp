/*
 * Post files each change under its due time and wakes the thread. Run moves all that is due into a
 * batch under FLock, then posts the batch with the lock released.
 */
#include "DelayedPost.h"

#include "Thread.h"

#include <vector>

TDelayedPost::~TDelayedPost()
{
    bool started;
    pthread_t thread;
    {
        TLockGuard l(FLock);
        FStopping = true;
        started = FStarted;
        // Copied out because the join must happen without FLock: Run needs the lock to see
        // FStopping and return.
        thread = FThread;
    }
    FCv.notify_all();
    if (started) pthread_join(thread, nullptr);
}

TDelayedPost& DelayedPost()
{
    // Never destroyed, like the inotify source whose ports it posts to.
    static TDelayedPost* post = new TDelayedPost;
    return *post;
}

bool TDelayedPost::Post(const std::shared_ptr<TChangePort>& Port, TChange Change, std::chrono::milliseconds Delay)
{
    {
        TLockGuard l(FLock);
        // Checked under the lock, so concurrent first calls start one thread; after a failed start
        // the next call tries again.
        if (!FStarted) {
            // A small stack: the thread only sleeps and posts.
            if (CreateNormalThread(&FThread, &TDelayedPost::ThreadMain, this, 64 * 1024) != 0) return false;
            FStarted = true;
        }
        FDue.emplace(TClock::now() + Delay, std::make_pair(std::weak_ptr<TChangePort>(Port), std::move(Change)));
    }
    FCv.notify_all();
    return true;
}

std::size_t TDelayedPost::Waiting() const
{
    TLockGuard l(FLock);
    return FDue.size();
}

void* TDelayedPost::ThreadMain(void* Self)
{
    static_cast<TDelayedPost*>(Self)->Run();
    return nullptr;
}

void TDelayedPost::Run()
{
    std::vector<std::pair<std::weak_ptr<TChangePort>, TChange>> due;
    TUniqueLock l(FLock);
    while (!FStopping) {
        if (FDue.empty()) {
            FCv.wait(l.Native(), [&]() REQUIRES(FLock) { return FStopping || !FDue.empty(); });
            continue;
        }
        const TClock::time_point next = FDue.begin()->first;
        if (TClock::now() < next) {
            // A Post ends this wait early, and the loop looks up the first entry anew: a change
            // due sooner is not kept waiting behind a later one.
            FCv.wait_until(l.Native(), next);
            continue;
        }
        // Entries due at exactly this moment are included; those with equal times keep their order
        // of insertion.
        const auto end = FDue.upper_bound(TClock::now());
        for (auto it = FDue.begin(); it != end; ++it) due.push_back(std::move(it->second));
        FDue.erase(FDue.begin(), end);
        // Posted without the lock: a port's own lock is never taken inside ours.
        l.unlock();
        for (auto& [port, change] : due)
            if (const auto p = port.lock()) p->Post(std::move(change));
        due.clear();
        l.lock();
    }
}
