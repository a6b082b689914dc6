// What a parse of the largest settings file read (16 MiB) costs in time and
// heap, for the file shapes that cost the most per byte, and the load of a
// file whose Count is two billion with one far section.
#include "Entries.h"
#include "IniAPI.h"
#include "ProfileDisk.h"
#include "ProfileFile.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <stdexcept>
#include <string>

namespace {

// 16 MiB of one shape: 0 "=" lines, 1 empty brackets, 2 brackets of
// distinct names, 3 entry sections as a save writes them.
std::string BoundFile(int Shape)
{
    std::string text;
    const std::size_t size = std::size_t(kProfileMaxBytes);
    text.reserve(size + 256);
    for (int i = 0; text.size() < size - 200; ++i) {
        switch (Shape) {
        case 0:
            text += "=\n";
            break;
        case 1:
            text += "[\n";
            break;
        case 2:
            text += "[" + std::to_string(i) + "]\n";
            break;
        default:
            text += "[Lookouts" + std::to_string(i) + "]\r\nName=Текстовый документ " + std::to_string(i) +
                    "\r\nDir=/home/user/Документы/\r\nExt=.txt\r\nRunFile=\r\nHideRunFile=0\r\n";
        }
    }
    return text;
}

// Small blocks and the large ones that malloc maps on their own.
std::size_t HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void BM_ParseAtTheBound(benchmark::State& State)
{
    const std::string text = BoundFile(int(State.range(0)));
    double perByte = 0;
    for (auto _ : State) {
        const std::size_t before = HeapInUse();
        TProfileFile file;
        file.Parse(text);
        perByte = double(HeapInUse() - before) / double(text.size());
        benchmark::DoNotOptimize(file);
    }
    // The heap the parse holds, per byte of the file.
    State.counters["heap_per_file_byte"] = perByte;
}
BENCHMARK(BM_ParseAtTheBound)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_LoadFarSection(benchmark::State& State)
{
    std::string folder = (std::filesystem::temp_directory_path() / "sentinax-bench-XXXXXX").string();
    if (!mkdtemp(folder.data())) throw std::runtime_error("mkdtemp failed");
    const std::string ini = folder + "/Lookouts.ini";
    std::ofstream(ini) << "[Options]\r\nCount=2000000000\r\n[Lookouts0]\r\nName=A\r\nDir=/a/\r\nExt=.txt\r\n"
                          "[Lookouts1999999999]\r\nName=B\r\nDir=/b/\r\nExt=.txt\r\n";
    IniFileName = ini;
    for (auto _ : State) {
        IniForget();
        int entries = 0;
        ReadEntries([&](const TEntryRecord&) { return ++entries > 0; });
        if (entries != 2) State.SkipWithError("not two entries");
    }
    IniForget();
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_LoadFarSection)->Unit(benchmark::kMicrosecond);

} // namespace
