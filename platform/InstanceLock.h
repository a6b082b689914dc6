#pragma once
// One running instance per user: a lock held for the life of the process.
#include <string>

enum TLockState {
    lsTaken,  // this process holds the lock now
    lsHeld,   // another process holds it
    lsFailed, // no lock could be made; errno tells why
};

// Where the lock named Name lives: XdgRuntimeDir + "/" + Name + ".lock" when
// XdgRuntimeDir is an absolute path; otherwise in the user's cache folder,
// "sentinax" under XdgCacheHome when that is an absolute path, else under
// Home + "/.cache" (the home folder of the password database when Home is
// null or empty). Never in a shared folder such as /tmp, where another user
// could make our folder first and so switch the guard off. The sentinax
// folder (and any missing folder above it) is made with mode 0700; it is
// refused with EPERM when it is not a real folder owned by the user, or when
// others may write to it. "" with errno set when there is no such folder.
std::string InstanceLockPath(const std::string& Name, const char* XdgRuntimeDir, const char* XdgCacheHome,
                             const char* Home);

// Opens or creates Path (close-on-exec, never through a symbolic link) and
// takes an exclusive lock on it without waiting. On lsTaken, Fd is the open
// file, which holds the lock until it is closed; otherwise Fd is -1.
TLockState LockFile(const std::string& Path, int& Fd);

// The program's guard: the lock named Name in the user's runtime folder (or
// cache folder), kept until the process ends. Programs started by this one
// never hold it.
TLockState TakeInstanceLock(const std::string& Name);
