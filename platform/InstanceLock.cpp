#include "InstanceLock.h"

#include "UserFolders.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

std::string InstanceLockPath(const std::string& Name, const char* XdgRuntimeDir, const char* XdgCacheHome,
                             const char* Home)
{
    if (XdgRuntimeDir && XdgRuntimeDir[0] == '/') return std::string(XdgRuntimeDir) + "/" + Name + ".lock";
    std::string cache;
    if (XdgCacheHome && XdgCacheHome[0] == '/') {
        cache = XdgCacheHome;
    } else {
        const std::string home = HomeFolder(Home);
        if (home.empty()) return "";
        cache = home + "/.cache";
    }
    const std::string folder = cache + "/sentinax";
    // Something that is no folder (a file, a dangling link) is refused below,
    // with everything else that is not our own folder.
    if (!MakeFolders(folder) && errno != ENOENT && errno != ENOTDIR) return "";
    // Whoever may replace the lock file in this folder can make a second
    // instance start, so the folder must be ours and closed to other writers.
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0) return "";
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 022) != 0) {
        errno = EPERM;
        return "";
    }
    return folder + "/" + Name + ".lock";
}

TLockState LockFile(const std::string& Path, int& Fd)
{
    Fd = open(Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (Fd < 0) return lsFailed;
    if (flock(Fd, LOCK_EX | LOCK_NB) == 0) return lsTaken;
    {
        const TErrnoKeeper keep;
        close(Fd);
    }
    Fd = -1;
    return errno == EWOULDBLOCK ? lsHeld : lsFailed;
}

TLockState TakeInstanceLock(const std::string& Name)
{
    const std::string path = InstanceLockPath(Name, std::getenv("XDG_RUNTIME_DIR"), std::getenv("XDG_CACHE_HOME"),
                                              std::getenv("HOME"));
    if (path.empty()) return lsFailed;
    int fd = -1;
    // The descriptor is left open on purpose: the process's end releases it.
    return LockFile(path, fd);
}
