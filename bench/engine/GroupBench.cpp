// The watch group at scale: 1,000 entries on 1,000 folders added until all are
// watching (time, memory, threads, inotify instances), and the save and load
// of those entries.
#include "IniAPI.h"
#include "wfsGroup.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

namespace {

// Gives the number after "Field:" in the process's status, or -1 when no line starts with it.
// strtol skips the blanks before the number and stops at the unit behind it.
long StatusKiB(const char* Field)
{
    std::ifstream f("/proc/self/status");
    std::string line;
    // The colon makes the whole field name match, so a longer name with the same beginning is not
    // taken for it.
    const std::string prefix = std::string(Field) + ":";
    while (std::getline(f, line))
        if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    return -1;
}

// The kernel keeps one directory per live thread under /proc/self/task, so counting the entries
// counts the threads.
int Threads()
{
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/task")) {
        (void)e;
        ++n;
    }
    return n;
}

// Tells inotify descriptors by what their links in /proc/self/fd point to. A link that can't be
// read gives an empty path through ec instead of an exception, and isn't counted.
int InotifyInstances()
{
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(e.path(), ec).string() == "anon_inode:inotify") ++n;
    }
    return n;
}

double Ms(TClock::duration D)
{
    return std::chrono::duration<double, std::milli>(D).count();
}

} // namespace

int main(int argc, char** argv)
{
    const int entries = argc > 1 ? std::atoi(argv[1]) : 1000;
    std::string root = (fs::temp_directory_path() / "sentinax-group-bench-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so root holds the real path from here
    // on.
    if (!mkdtemp(root.data())) return 1;
    for (int i = 0; i < entries; ++i) fs::create_directory(root + "/d" + std::to_string(i));

    TLoopTicker ticker;
    // Both baselines come after the ticker and before the group, so the differences leave the
    // ticker out.
    const long rss0 = StatusKiB("VmRSS");
    const int threads0 = Threads();
    {
        // The inner block ends the group before its folders are removed and before the ticker
        // goes.
        TWFSGroup g(ticker);
        const auto t0 = TClock::now();
        for (int i = 0; i < entries; ++i)
            g.AddWatch("Entry " + std::to_string(i), ".txt", root + "/d" + std::to_string(i), "echo [FileName]", 0,
                       false);
        bool all = false;
        while (!all) {
            all = true;
            // Stops at the first entry that isn't active and started; the outer loop then begins
            // again at entry 0, without sleeping, until one pass finds all ready.
            for (int i = 0; i < g.Count() && all; ++i) all = g.Items(i)->FActive && g.Items(i)->Started();
            if (!all && TClock::now() - t0 > std::chrono::seconds(60)) {
                std::printf("GAVE UP: not all %d entries were watching after 60 s\n", entries);
                return 1;
            }
        }
        // Taken before the /proc reads, so they don't count towards the time.
        const auto t1 = TClock::now();
        const long rss1 = StatusKiB("VmRSS");
        std::printf("AddWatch x%d until all watching: %.1f ms\n", entries, Ms(t1 - t0));
        std::printf("  resident memory: +%ld KiB (%.1f KiB per entry)\n", rss1 - rss0, double(rss1 - rss0) / entries);
        std::printf("  threads: %d -> %d; inotify instances: %d\n", threads0, Threads(), InotifyInstances());

        const std::string ini = root + "/Lookouts.ini";
        const int reps = 5;
        auto t2 = TClock::now();
        for (int r = 0; r < reps; ++r)
            if (!g.SaveToIni(ini)) std::printf("  save failed\n");
        auto t3 = TClock::now();
        std::printf("SaveToIni of %d entries: %.2f ms (mean of %d; file %ju bytes)\n", entries, Ms(t3 - t2) / reps,
                    reps, std::uintmax_t(fs::file_size(ini)));
        t2 = TClock::now();
        for (int r = 0; r < reps; ++r) g.LoadFromIni(ini);
        t3 = TClock::now();
        std::printf("LoadFromIni of %d entries (old watchers stopped, new ones opened and started): "
                    "%.2f ms (mean of %d)\n",
                    entries, Ms(t3 - t2) / reps, reps);
        const auto t4 = TClock::now();
        g.Clear();
        std::printf("Clear of %d watching entries: %.2f ms\n", entries, Ms(TClock::now() - t4));
    }
    // With ec a failed removal neither throws nor changes the exit code.
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
