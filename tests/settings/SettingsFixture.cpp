/*
 * Helpers that let a test check file permissions as an unprivileged user and look at what a folder
 * holds. The forked child runs the checks and sends its findings through a pipe, because its
 * memory is separate from the parent's. An empty string means success, so setup errors also come
 * back as text.
 */
#include "SettingsFixture.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

std::string RunAsNobody(const std::function<std::string()>& Body)
{
    int fds[2];
    if (pipe(fds) != 0) return std::string("pipe: ") + std::strerror(errno);
    const pid_t pid = fork();
    if (pid < 0) return std::string("fork: ") + std::strerror(errno);
    if (pid == 0) {
        close(fds[0]);
        std::string report;
        // Groups go first: once the uid is dropped, the process may no longer change them.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
                               setresuid(kNobody, kNobody, kNobody) != 0))
            report = std::string("cannot drop privileges: ") + std::strerror(errno);
        else if (geteuid() == 0) report = "still root after dropping privileges";
        else report = Body();
        for (std::size_t done = 0; done < report.size();) {
            const ssize_t n = write(fds[1], report.data() + done, report.size() - done);
            if (n <= 0) break;
            done += std::size_t(n);
        }
        // Skips exit handlers and stdio buffers inherited from the parent.
        _exit(0);
    }
    // While the parent held this end open, its read would never see end of file.
    close(fds[1]);
    std::string report;
    char buf[4096];
    // Drained before waitpid, since a child blocked on a full pipe would never exit.
    for (;;) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        report.append(buf, std::size_t(n));
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        report += "child ended abnormally (status " + std::to_string(status) + ")\n";
    return report;
}

void GiveToNobody(const std::string& Path, unsigned Mode)
{
    if (geteuid() == 0) {
        ASSERT_EQ(0, chown(Path.c_str(), kNobody, kNobody)) << Path;
    }
    ASSERT_EQ(0, chmod(Path.c_str(), Mode)) << Path;
}

std::vector<std::string> ListFolder(const std::string& Path)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(Path.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    // readdir promises no order, and callers compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}
