#pragma once
// The spawn backend of the launcher: starts one program as a child of ours,
// the way the C library's spawn does (a vfork on a stack of its own), with the
// set-up the launcher promises its commands. It knows nothing of queues, of
// limits or of reaping; the launcher (Launch.cpp) does that.
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// What a start gave.
struct TSpawned {
    pid_t Pid = -1;         // the child, when Error is 0
    int PidFd = -1;         // its pidfd, when one came with it; else -1
    int Error = 0;          // 0, or the errno value of the failed start
    bool NoProcess = false; // no process could be had (EAGAIN at the clone)
};

// One start at a time: the caller takes turns (the launcher's start lock),
// since every start uses the one stack kept here.
class TSpawner {
public:
    TSpawner();
    ~TSpawner();
    TSpawner(const TSpawner&) = delete;
    TSpawner& operator=(const TSpawner&) = delete;

    // Starts the program Args[0] (searched along PATH when it holds no '/',
    // with execvp's rules and errors, never through a shell) with the other
    // Args, in WorkDir when one is given; Args is not empty. Its standard
    // input is /dev/null, its output and errors go to /dev/null in a session
    // of its own when Hide, to our standard error otherwise; it inherits no
    // other descriptor, no blocked signal and no handler of ours. Returns
    // once the child has run its exec or failed to: a child that could not
    // become the program is reaped here and answered as an Error. With
    // WantPidFd the child's pidfd comes with it when the kernel and the
    // descriptors allow.
    TSpawned Spawn(const std::vector<std::string>& Args, bool Hide, const std::string& WorkDir, bool WantPidFd);

private:
    // 0, or the errno value when no stack could be mapped.
    int EnsureStack();

    int FDevNull = -1;
    std::uint64_t FSigDefault = 0; // signals the child sets back to their default action
    void* FStack = nullptr;        // the child's stack, used by one start at a time
    bool FPidFdAtStart = true;     // the kernel hands over a pidfd with the child
    bool FClone3 = true;           // clone3 clears the child's handlers
};
