#include "InstanceLock.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

std::string InstanceLockPath(const std::string& Name, const char* XdgRuntimeDir, const std::string& TempDir)
{
    if (XdgRuntimeDir && XdgRuntimeDir[0] == '/') return std::string(XdgRuntimeDir) + "/" + Name + ".lock";
    // Without a runtime folder, a shared temporary folder: anyone could put a
    // file or a link of theirs under our name there, so only a folder that is
    // ours alone will do.
    const std::string folder = (TempDir.empty() ? std::string("/tmp") : TempDir) + "/sentinax-" + std::to_string(geteuid());
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return "";
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0) return "";
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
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
    const int error = errno;
    close(Fd);
    Fd = -1;
    errno = error;
    return error == EWOULDBLOCK ? lsHeld : lsFailed;
}

TLockState TakeInstanceLock(const std::string& Name)
{
    const char* tmp = std::getenv("TMPDIR");
    const std::string path = InstanceLockPath(Name, std::getenv("XDG_RUNTIME_DIR"), tmp && tmp[0] == '/' ? tmp : "/tmp");
    if (path.empty()) return lsFailed;
    int fd = -1;
    // The descriptor is left open on purpose: the process's end releases it.
    return LockFile(path, fd);
}
