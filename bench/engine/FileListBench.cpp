// A watcher's known files at scale: the memory one listed name costs beyond
// its own bytes, and the time of the list's operations, for N names (300,000
// by default) as the headless watcher's burst cases make them.
//
//   filelist_bench [N]
//
// The floor is the names' own bytes, counted in the same run; the figure is
// what the process's resident memory grew by, less that floor, per name.
#include "FileList.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

double ResidentBytes()
{
    std::ifstream f("/proc/self/statm");
    long pages = 0, resident = 0;
    f >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE));
}

// In use from the heap, with the blocks malloc maps on their own (a large table).
double HeapBytes()
{
    const struct mallinfo2 m = mallinfo2();
    return double(m.uordblks + m.hblkhd);
}

double NsPer(TClock::time_point Start, std::size_t Count)
{
    return std::chrono::duration<double, std::nano>(TClock::now() - Start).count() / double(Count);
}

struct TFootprint {
    double Resident = 0, Heap = 0, NameBytes = 0;
};

// The list's cost per name beyond the name, for the names Names.
TFootprint Measure(const std::vector<std::string>& Names)
{
    TFootprint f;
    for (const std::string& n : Names) f.NameBytes += double(n.size());
    malloc_trim(0);
    const double resident0 = ResidentBytes(), heap0 = HeapBytes();
    TFileList list;
    for (const std::string& n : Names) list.Append(n, 1);
    const double count = double(Names.size());
    f.Resident = (ResidentBytes() - resident0 - f.NameBytes) / count;
    f.Heap = (HeapBytes() - heap0 - f.NameBytes) / count;
    f.NameBytes /= count;
    return f;
}

void Report(const char* What, const TFootprint& F)
{
    std::printf("  %-34s name %5.1f B, beyond it: resident %6.1f B, heap %6.1f B\n", What, F.NameBytes, F.Resident,
                F.Heap);
}

// The operations a change record makes, each over every name.
void Times(const std::vector<std::string>& Names)
{
    TFileList list;
    auto t = TClock::now();
    for (const std::string& n : Names) list.Append(n, 1);
    std::printf("  append            %7.1f ns per name\n", NsPer(t, Names.size()));
    t = TClock::now();
    std::size_t found = 0;
    for (const std::string& n : Names) found += list.Find(n) != list.end();
    std::printf("  find, listed      %7.1f ns per name (%zu found)\n", NsPer(t, Names.size()), found);
    t = TClock::now();
    std::size_t missing = 0;
    for (const std::string& n : Names) missing += list.Find(n + "x") == list.end();
    std::printf("  find, not listed  %7.1f ns per name (%zu missing)\n", NsPer(t, Names.size()), missing);
    t = TClock::now();
    for (std::size_t i = 0; i < Names.size(); i += 2) list.Rename(list.Find(Names[i]), Names[i] + ".new", 5);
    std::printf("  rename            %7.1f ns per name\n", NsPer(t, Names.size() / 2));
    t = TClock::now();
    std::size_t bytes = 0;
    for (const TFileEntry& e : list) bytes += e.Name.size();
    std::printf("  walk in order     %7.1f ns per name (%zu bytes)\n", NsPer(t, list.Count()), bytes);
    t = TClock::now();
    const std::size_t before = list.Count();
    for (std::size_t i = 1; i < Names.size(); i += 2) list.Delete(list.Find(Names[i]));
    std::printf("  delete            %7.1f ns per name (%zu left of %zu)\n", NsPer(t, Names.size() / 2), list.Count(),
                before);
}

} // namespace

int main(int argc, char** argv)
{
    const int n = argc > 1 ? std::atoi(argv[1]) : 300000;
    std::printf("file list: %d names\n", n);
    std::vector<std::string> flat, paths;
    flat.reserve(std::size_t(n));
    paths.reserve(std::size_t(n));
    char b[64];
    for (int i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "f%06d.dat", i);
        flat.emplace_back(b);
        std::snprintf(b, sizeof b, "photos/%04d/%02d/IMG_%06d.jpg", 2000 + i % 25, i % 12, i);
        paths.emplace_back(b);
    }
    const TFootprint f = Measure(flat);
    Report("names of a folder (f000000.dat)", f);
    Report("paths of a tree", Measure(paths));
    Times(flat);
    constexpr double bound = 64;
    std::printf("TARGET filelist resident bytes per file beyond its name at %d files: %.1f <= %.0f %s\n", n,
                f.Resident, bound, f.Resident <= bound ? "met" : "missed");
    return 0;
}
