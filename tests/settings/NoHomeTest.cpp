// Both programs run by a user with no home folder: no HOME and no entry in the
// password database. The settings file once went to /tmp/.config/sentinax, a
// folder any other user can make first and fill with commands that we then run.
// Each run gets a mount namespace whose /tmp is empty, so that a file can be
// planted there and the machine's own /tmp is never touched.
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A user id that no entry of the password database names.
uid_t UnknownUser()
{
    uid_t uid = 54321;
    while (getpwuid(uid) != nullptr) ++uid;
    return uid;
}

struct TRun {
    std::string Err;     // standard output and error together
    int Status = -1;     // the program's wait status
    bool Made = false;   // /tmp/.config existed after a run that planted nothing
    std::string Failure; // why the run could not be made
};

// Runs Program without arguments as User, with PATH as its whole environment,
// in a mount namespace of its own whose /tmp is an empty tmpfs; with Plant, a
// settings file of another user's making waits in /tmp/.config/sentinax.
TRun RunWithoutHome(const std::string& Program, uid_t User, bool Plant)
{
    TRun run;
    int out[2], report[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0) return {{}, -1, false, "pipe"};
    const char* planted = "[Options]\r\nCount=0\r\n";
    std::vector<char*> argv = {const_cast<char*>(Program.c_str()), nullptr};
    char path[] = "PATH=/usr/bin:/bin";
    char* envp[] = {path, nullptr};
    const pid_t keeper = fork();
    if (keeper < 0) return {{}, -1, false, "fork"};
    if (keeper == 0) {
        // Only system calls from here on: the child of a forked test process.
        setpgid(0, 0);
        // Opened now, and started through the descriptor: the build may lie
        // under the /tmp that is about to be covered, or below a folder the
        // other user may not enter.
        const int program = open(Program.c_str(), O_RDONLY | O_CLOEXEC);
        if (program < 0) _exit(107);
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0)
            _exit(100);
        if (Plant) {
            if (mkdir("/tmp/.config", 0777) != 0 || mkdir("/tmp/.config/sentinax", 0777) != 0) _exit(101);
            const int fd = open("/tmp/.config/sentinax/Lookouts.ini", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0 || write(fd, planted, strlen(planted)) < 0 || close(fd) != 0) _exit(102);
        }
        const pid_t child = fork();
        if (child < 0) _exit(103);
        if (child == 0) {
            if (dup2(out[1], 1) < 0 || dup2(out[1], 2) < 0 || setgroups(0, nullptr) != 0 ||
                setresgid(User, User, User) != 0 || setresuid(User, User, User) != 0)
                _exit(104);
            fexecve(program, argv.data(), envp);
            _exit(105);
        }
        close(out[1]);
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
        const int answer[2] = {status, access("/tmp/.config", F_OK) == 0};
        if (write(report[1], answer, sizeof answer) != sizeof answer) _exit(106);
        _exit(0);
    }
    close(out[1]);
    close(report[1]);
    // A program that read the planted file would go on watching: bounded.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    char buf[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        pollfd fd = {out[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&fd, 1, int(left.count())) == 0) {
            kill(-keeper, SIGKILL);
            run.Failure = "the program did not end within 20 s";
            break;
        }
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        run.Err.append(buf, std::size_t(n));
    }
    int answer[2] = {-1, 0};
    if (run.Failure.empty() && read(report[0], answer, sizeof answer) != sizeof answer) run.Failure = "no report";
    close(out[0]);
    close(report[0]);
    int status = 0;
    while (waitpid(keeper, &status, 0) < 0 && errno == EINTR) {}
    if (run.Failure.empty() && (!WIFEXITED(status) || WEXITSTATUS(status) != 0))
        run.Failure = "could not set the run up (step " + std::to_string(WEXITSTATUS(status)) + ")";
    run.Status = answer[0];
    run.Made = answer[1] != 0;
    return run;
}

TEST(NoHomeFolder, BothProgramsStopAndSayWhyInsteadOfUsingTmp)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run as a user without a passwd entry";
    // Copies in a folder of root's making outside /tmp, which the runs hide:
    // that user may not write beside them, so the settings belong in the
    // configuration folder.
    std::string folder = std::string(SENTINAX_SCRATCH) + "/nohome-XXXXXX";
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    struct TRemove {
        std::string Folder;
        ~TRemove() { std::filesystem::remove_all(Folder); }
    } remove{folder};
    for (std::filesystem::path p = folder; p != p.root_path(); p = p.parent_path()) {
        struct stat st;
        if (stat(p.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) GTEST_SKIP() << p << " is closed to other users";
    }
    const uid_t user = UnknownUser();
    const struct {
        const char* Name;
        std::string Built;
        int Exit;
    } programs[] = {{"sentinax-watch", SENTINAX_WATCH, 2}, {"sentinax", SENTINAX_WINDOW, 1}};
    for (const auto& p : programs) {
        const std::string program = folder + "/" + p.Name;
        ASSERT_TRUE(WriteFile(program, ReadFile(p.Built)));
        ASSERT_EQ(chmod(program.c_str(), 0755), 0);
        const std::string said = std::string(p.Name) + ": no place for the settings file: HOME is not set, user " +
                                 std::to_string(user) +
                                 " has no home folder in the password database, and XDG_CONFIG_HOME is not an "
                                 "absolute path\n";
        for (const bool plant : {false, true}) {
            SCOPED_TRACE(std::string(p.Name) + (plant ? ", a file planted in /tmp" : ", /tmp empty"));
            const TRun run = RunWithoutHome(program, user, plant);
            ASSERT_EQ(run.Failure, "") << run.Err;
            EXPECT_EQ(run.Err, said);
            EXPECT_TRUE(WIFEXITED(run.Status)) << run.Status;
            EXPECT_EQ(WEXITSTATUS(run.Status), p.Exit);
            if (!plant) {
                EXPECT_FALSE(run.Made) << "/tmp/.config was made";
            }
        }
    }
}

} // namespace
