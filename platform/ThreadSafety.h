#pragma once
// Lock annotations that Clang checks (-Wthread-safety) and other compilers
// ignore. A field says which lock guards it (GUARDED_BY), a function which lock
// it must be called with (REQUIRES) or must not (EXCLUDES), so that the lock
// comments of the change source, the threads and the launcher cannot drift from
// the code. The standard mutex of libstdc++ carries no annotations, hence the
// thin wrappers below; they add no state and no call.

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define SENTINAX_TSA(x) __attribute__((x))
#else
#define SENTINAX_TSA(x)
#endif

#define CAPABILITY(x) SENTINAX_TSA(capability(x))
#define SCOPED_CAPABILITY SENTINAX_TSA(scoped_lockable)
#define GUARDED_BY(x) SENTINAX_TSA(guarded_by(x))
#define PT_GUARDED_BY(x) SENTINAX_TSA(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) SENTINAX_TSA(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) SENTINAX_TSA(acquired_after(__VA_ARGS__))
#define REQUIRES(...) SENTINAX_TSA(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) SENTINAX_TSA(acquire_capability(__VA_ARGS__))
#define RELEASE(...) SENTINAX_TSA(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) SENTINAX_TSA(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) SENTINAX_TSA(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) SENTINAX_TSA(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS SENTINAX_TSA(no_thread_safety_analysis)

// A std::mutex that the analysis knows as a lock.
class CAPABILITY("mutex") TMutex {
public:
    void lock() ACQUIRE() { FMutex.lock(); }
    void unlock() RELEASE() { FMutex.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return FMutex.try_lock(); }
    // For a condition variable's wait, which unlocks and locks again inside.
    std::mutex& Native() { return FMutex; }

private:
    std::mutex FMutex;
};

// Holds a TMutex for a scope, as std::lock_guard.
class SCOPED_CAPABILITY TLockGuard {
public:
    explicit TLockGuard(TMutex& M) ACQUIRE(M) : FMutex(M) { FMutex.lock(); }
    ~TLockGuard() RELEASE() { FMutex.unlock(); }
    TLockGuard(const TLockGuard&) = delete;
    TLockGuard& operator=(const TLockGuard&) = delete;

private:
    TMutex& FMutex;
};

// Holds a TMutex for a scope and may let it go and take it again, as
// std::unique_lock; Native() is what a std::condition_variable waits on.
class SCOPED_CAPABILITY TUniqueLock {
public:
    explicit TUniqueLock(TMutex& M) ACQUIRE(M) : FLock(M.Native()) {}
    TUniqueLock(TMutex& M, std::defer_lock_t) EXCLUDES(M) : FLock(M.Native(), std::defer_lock) {}
    ~TUniqueLock() RELEASE() {}
    void lock() ACQUIRE() { FLock.lock(); }
    void unlock() RELEASE() { FLock.unlock(); }
    bool owns_lock() const { return FLock.owns_lock(); }
    std::unique_lock<std::mutex>& Native() { return FLock; }

private:
    std::unique_lock<std::mutex> FLock;
};
