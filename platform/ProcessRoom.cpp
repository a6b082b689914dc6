/*
 * Gathers the limits on processes and threads that apply to this process, each with its present
 * use, and works out the room under the tightest. ProcessLimits reads the system-wide limits, then
 * the user's, then those of the control groups; a source that yields no number is left out instead
 * of counting as zero. ThreadRoom works on the list alone and reads nothing from the system.
 */
#include "ProcessRoom.h"

#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

std::optional<long> ThreadRoom(const std::vector<TProcessLimit>& Limits)
{
    std::optional<long> room;
    for (const TProcessLimit& l : Limits) {
        // Use can exceed a limit: Max 100 with Used 120 gives 0, not -20.
        const long left = std::max(0L, l.Max - l.Used);
        room = room ? std::min(*room, left) : left;
    }
    return room;
}

namespace {

// The first number in the file, or -1 ("max", missing, unreadable).
long ReadNumber(const std::string& Path)
{
    std::ifstream in(Path);
    long value = -1;
    // A failed extraction such as "max" stores 0 in value, so the -1 has to be returned
    // explicitly.
    if (!(in >> value)) return -1;
    return value;
}

// Threads of the whole system: the fourth field of /proc/loadavg, "running/total".
long SystemThreads()
{
    std::ifstream in("/proc/loadavg");
    std::string skip, tasks;
    if (!(in >> skip >> skip >> skip >> tasks)) return -1;
    const std::size_t slash = tasks.find('/');
    // "2/345" gives 345.
    return slash == std::string::npos ? -1 : std::atol(tasks.c_str() + slash + 1);
}

// Threads of the processes of the real user, as RLIMIT_NPROC counts them.
long UserThreads()
{
    DIR* proc = opendir("/proc");
    if (!proc) return -1;
    long threads = 0;
    const uid_t uid = getuid();
    while (const dirent* e = readdir(proc)) {
        if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
        const std::string dir = std::string("/proc/") + e->d_name;
        struct stat st;
        // A process may end between the listing and this call; it is then skipped.
        if (stat(dir.c_str(), &st) != 0 || st.st_uid != uid) continue;
        std::ifstream status(dir + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("Threads:", 0) == 0) threads += std::atol(line.c_str() + 8);
    }
    closedir(proc);
    return threads;
}

// The pids limits of the process's control group and of each group above
// it, in the unified hierarchy or in the pids controller's own.
void AddGroupLimits(std::vector<TProcessLimit>& Limits)
{
    std::ifstream in("/proc/self/cgroup");
    for (std::string line; std::getline(in, line);) {
        // "ID:CONTROLLERS:PATH"; the unified hierarchy names no controller.
        const std::size_t a = line.find(':'), b = line.find(':', a + 1);
        if (a == std::string::npos || b == std::string::npos) continue;
        const std::string controllers = line.substr(a + 1, b - a - 1);
        std::string path = line.substr(b + 1);
        std::string base;
        // The commas put around the list make pids match only as a whole name, as in "cpu,pids".
        if (controllers.empty()) base = "/sys/fs/cgroup";
        else if (("," + controllers + ",").find(",pids,") != std::string::npos) base = "/sys/fs/cgroup/pids";
        if (base.empty() || path.empty() || path[0] != '/') continue;
        // Climbs from the group to the root: /a/b, then /a, then /, where dir is base itself.
        for (;;) {
            const std::string dir = base + (path == "/" ? std::string() : path);
            const long max = ReadNumber(dir + "/pids.max"), used = ReadNumber(dir + "/pids.current");
            if (max >= 0 && used >= 0) Limits.push_back({max, used});
            if (path == "/") break;
            const std::size_t slash = path.rfind('/');
            // A slash at 0 must become "/": an empty path would never meet the test that ends the
            // loop.
            path = slash == 0 ? "/" : path.substr(0, slash);
        }
    }
}

} // namespace

std::vector<TProcessLimit> ProcessLimits()
{
    std::vector<TProcessLimit> limits;
    const long system = SystemThreads();
    if (system >= 0) {
        for (const char* path : {"/proc/sys/kernel/pid_max", "/proc/sys/kernel/threads-max"})
            if (const long max = ReadNumber(path); max > 0) limits.push_back({max, system});
    }
    rlimit nproc{};
    // RLIM_INFINITY is kept out because as a long it would turn negative and leave a room of 0.
    if (geteuid() != 0 && getrlimit(RLIMIT_NPROC, &nproc) == 0 && nproc.rlim_cur != RLIM_INFINITY) {
        const long used = UserThreads();
        if (used >= 0) limits.push_back({long(nproc.rlim_cur), used});
    }
    AddGroupLimits(limits);
    return limits;
}
