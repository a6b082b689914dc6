#include "ExecutablePath.h"
#include "InstanceLock.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

TEST(ExecutablePath, IsThisTestProgram)
{
    const std::string path = ExecutablePath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path[0], '/');
    EXPECT_EQ(path.substr(path.rfind('/') + 1), "platform_tests");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(ExecutableFolder(), path.substr(0, path.rfind('/') + 1));
}

TEST(InstanceLockPath, RuntimeFolderOrAPrivateFolderUnderTemp)
{
    TTempDir tmp;
    const std::string own = tmp.Path() + "/sentinax-" + std::to_string(geteuid());
    struct TCase {
        const char* Xdg;
        std::string Expected;
    } cases[] = {
        {"/run/user/1000", "/run/user/1000/frmSentinax.lock"},
        {nullptr, own + "/frmSentinax.lock"},
        {"", own + "/frmSentinax.lock"},
        {"relative/dir", own + "/frmSentinax.lock"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(InstanceLockPath("frmSentinax", c.Xdg, tmp.Path()), c.Expected) << (c.Xdg ? c.Xdg : "(unset)");
    struct stat st;
    ASSERT_EQ(lstat(own.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(InstanceLockPath, RefusesAFolderThatIsNotOursAlone)
{
    TTempDir tmp;
    const std::string own = tmp.Path() + "/sentinax-" + std::to_string(geteuid());
    // Open to others.
    ASSERT_EQ(mkdir(own.c_str(), 0755), 0);
    ASSERT_EQ(chmod(own.c_str(), 0755), 0);
    errno = 0;
    EXPECT_EQ(InstanceLockPath("frmSentinax", nullptr, tmp.Path()), "");
    EXPECT_EQ(errno, EPERM);
    ASSERT_EQ(rmdir(own.c_str()), 0);
    // A link to a folder of someone else's making.
    TTempDir elsewhere;
    ASSERT_EQ(chmod(elsewhere.Path().c_str(), 0700), 0);
    ASSERT_EQ(symlink(elsewhere.Path().c_str(), own.c_str()), 0);
    EXPECT_EQ(InstanceLockPath("frmSentinax", nullptr, tmp.Path()), "");
    ASSERT_EQ(unlink(own.c_str()), 0);
    // Another user's folder (only root can make one).
    if (geteuid() == 0) {
        ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
        ASSERT_EQ(chown(own.c_str(), 65534, 65534), 0);
        EXPECT_EQ(InstanceLockPath("frmSentinax", nullptr, tmp.Path()), "");
    }
}

TEST(LockFile, SecondLockIsRefusedUntilTheFirstIsClosed)
{
    TTempDir tmp;
    const std::string path = tmp.File("frmSentinax.lock");
    int first = -1, second = -1;
    ASSERT_EQ(LockFile(path, first), lsTaken);
    ASSERT_GE(first, 0);
    EXPECT_TRUE(fcntl(first, F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(LockFile(path, second), lsHeld);
    EXPECT_EQ(second, -1);
    close(first);
    EXPECT_EQ(LockFile(path, second), lsTaken);
    close(second);
}

TEST(LockFile, FailsWithoutTheFolderAndOnALink)
{
    TTempDir tmp;
    int fd = -1;
    EXPECT_EQ(LockFile(tmp.File("missing/frmSentinax.lock"), fd), lsFailed);
    EXPECT_EQ(fd, -1);
    ASSERT_TRUE(WriteFile(tmp.File("target"), ""));
    ASSERT_EQ(symlink(tmp.File("target").c_str(), tmp.File("link.lock").c_str()), 0);
    EXPECT_EQ(LockFile(tmp.File("link.lock"), fd), lsFailed);
    EXPECT_EQ(fd, -1);
}

TEST(LockFile, AChildWeStartDoesNotHoldIt)
{
    TTempDir tmp;
    const std::string path = tmp.File("frmSentinax.lock");
    int fd = -1;
    ASSERT_EQ(LockFile(path, fd), lsTaken);
    pid_t child = -1;
    const char* argv[] = {"sleep", "30", nullptr};
    ASSERT_EQ(posix_spawnp(&child, "sleep", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    close(fd);
    int again = -1;
    EXPECT_EQ(LockFile(path, again), lsTaken) << "the child kept the lock";
    if (again >= 0) close(again);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

TEST(TakeInstanceLock, HoldsTheLockInTheRuntimeFolder)
{
    TTempDir runtime;
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = old ? old : "";
    setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
    EXPECT_EQ(TakeInstanceLock("frmSentinax"), lsTaken);
    int fd = -1;
    EXPECT_EQ(LockFile(runtime.File("frmSentinax.lock"), fd), lsHeld);
    if (old) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1); else unsetenv("XDG_RUNTIME_DIR");
}

} // namespace
