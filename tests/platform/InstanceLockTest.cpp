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
#include <utility>
#include <vector>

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
    // The folder keeps its closing slash: "/b/platform_tests" gives "/b/".
    EXPECT_EQ(ExecutableFolder(), path.substr(0, path.rfind('/') + 1));
}

TEST(InstanceLockPath, RuntimeFolderOrAFolderInTheUsersCache)
{
    TTempDir tmp;
    const std::string cache = tmp.File("cache"), home = tmp.File("home");
    struct TCase {
        const char* Xdg;
        const char* Cache;
        std::string Expected;
    } cases[] = {
        {"/run/user/1000", cache.c_str(), "/run/user/1000/frmSentinax.lock"},
        {nullptr, cache.c_str(), cache + "/sentinax/frmSentinax.lock"},
        {"", cache.c_str(), cache + "/sentinax/frmSentinax.lock"},
        {"relative/dir", cache.c_str(), cache + "/sentinax/frmSentinax.lock"},
        // Only an absolute XDG_CACHE_HOME counts; otherwise the home's .cache.
        {nullptr, nullptr, home + "/.cache/sentinax/frmSentinax.lock"},
        {nullptr, "relative", home + "/.cache/sentinax/frmSentinax.lock"},
    };
    // The cases share their folders: the second has to create cache and cache/sentinax, and the
    // next two must accept what is already there.
    for (const TCase& c : cases)
        EXPECT_EQ(InstanceLockPath("frmSentinax", c.Xdg, c.Cache, home.c_str()), c.Expected)
            << (c.Xdg ? c.Xdg : "(unset)") << " " << (c.Cache ? c.Cache : "(unset)");
    // lstat does not follow links, so a link in place of the folder would fail here.
    for (const std::string& made : {cache + "/sentinax", home + "/.cache/sentinax"}) {
        struct stat st;
        ASSERT_EQ(lstat(made.c_str(), &st), 0) << made;
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
}

TEST(InstanceLockPath, RefusesAFolderThatOthersMayWriteOrThatIsNotOurs)
{
    TTempDir tmp;
    const std::string own = tmp.File("sentinax");
    // Open to other writers.
    ASSERT_EQ(mkdir(own.c_str(), 0777), 0);
    // mkdir's mode is cut by the umask (0777 under 022 becomes 0755, which is accepted below), so
    // chmod sets the bits outright.
    ASSERT_EQ(chmod(own.c_str(), 0777), 0);
    errno = 0;
    EXPECT_EQ(InstanceLockPath("frmSentinax", nullptr, tmp.Path().c_str(), nullptr), "");
    EXPECT_EQ(errno, EPERM);
    // Readable by others is harmless for a lock.
    ASSERT_EQ(chmod(own.c_str(), 0755), 0);
    EXPECT_EQ(InstanceLockPath("frmSentinax", nullptr, tmp.Path().c_str(), nullptr), own + "/frmSentinax.lock");
    // rmdir removes only an empty folder, so this also shows that asking for the path creates no
    // lock file.
    ASSERT_EQ(rmdir(own.c_str()), 0);
    // A link to a folder of someone else's making.
    TTempDir elsewhere;
    // The target is ours and private, which leaves the link itself as the only ground for refusal.
    ASSERT_EQ(chmod(elsewhere.Path().c_str(), 0700), 0);
    ASSERT_EQ(symlink(elsewhere.Path().c_str(), own.c_str()), 0);
    EXPECT_EQ(InstanceLockPath("frmSentinax", nullptr, tmp.Path().c_str(), nullptr), "");
    ASSERT_EQ(unlink(own.c_str()), 0);
    // Another user's folder (only root can make one).
    if (geteuid() == 0) {
        ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
        // Mode 0700 passes the permission check, so only the owner can cause this refusal.
        ASSERT_EQ(chown(own.c_str(), 65534, 65534), 0);
        errno = 0;
        EXPECT_EQ(InstanceLockPath("frmSentinax", nullptr, tmp.Path().c_str(), nullptr), "");
        EXPECT_EQ(errno, EPERM);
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
    // Both attempts come from one process, so the lock has to belong to the open file. A lock
    // owned by the process would be granted again here.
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
    // The target exists and can be opened, so following the link would succeed; the failure must
    // come from the link.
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
    // If the child had inherited the descriptor, its copy would keep the lock alive after this
    // close.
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
    if (old) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
}

TEST(TakeInstanceLock, WithoutARuntimeFolderNoOneElseCanSwitchItOff)
{
    // Another user's folder under a name of ours in the shared temporary
    // folder once made the lock fail, and two copies ran every command twice.
    TTempDir tmp, cache;
    ASSERT_EQ(mkdir(tmp.File("sentinax-" + std::to_string(geteuid())).c_str(), 0777), 0);
    std::vector<std::pair<const char*, std::string>> saved;
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "XDG_CACHE_HOME"}) {
        const char* v = std::getenv(name);
        // "\x01" marks a variable that was unset, so that one set to an empty string is restored
        // as empty.
        saved.emplace_back(name, v ? v : "\x01");
    }
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", tmp.Path().c_str(), 1);
    setenv("XDG_CACHE_HOME", cache.Path().c_str(), 1);
    // EXPECT rather than ASSERT, since leaving here would skip the restoring below.
    EXPECT_EQ(TakeInstanceLock("frmSentinax"), lsTaken);
    for (const auto& [name, value] : saved) {
        if (value == "\x01") unsetenv(name);
        else setenv(name, value.c_str(), 1);
    }
    int fd = -1;
    EXPECT_EQ(LockFile(cache.File("sentinax/frmSentinax.lock"), fd), lsHeld);
}

} // namespace
