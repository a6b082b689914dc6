// Costs of the INI functions on a settings file of 1,000 entries (about 5,000 keys,
// 120 KB), in a temporary folder on the same disk as /tmp.
#include "IniAPI.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

constexpr int kEntries = 1000;

void WriteEntry(int I, const std::string& Name)
{
    IniSection = "Lookouts" + std::to_string(I);
    IniWriteString("Name", Name);
    IniWriteString("Dir", "/home/user/Документы/Папка " + std::to_string(I) + "/");
    IniWriteString("Ext", ".txt");
    IniWriteString("RunFile", "notepad \"[Dir][FileName]\"");
    IniWriteString("HideRunFile", "0");
}

// A save as the watch group and the options make it: Count, every entry, the options.
void SaveAll(const std::string& Tag)
{
    IniBeginUpdate();
    IniSection = "Options";
    IniWriteString("Count", std::to_string(kEntries));
    for (int i = 0; i < kEntries; ++i) WriteEntry(i, "Текстовый документ " + Tag + std::to_string(i));
    IniSection = "Options";
    for (const char* key : {"cbDontClose", "cbShowBallon", "cbRun", "cbShowError", "cbAnimation", "cbAutoLoad",
                            "cbShowLog", "cbTryConnect"})
        IniWriteString(key, "1");
    if (!IniEndUpdate()) throw std::runtime_error("save failed");
}

class TBenchFile {
public:
    TBenchFile()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "sentinax-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        FDir = tmpl;
        IniFileName = FDir + "/Lookouts.ini";
        SaveAll("");
    }
    ~TBenchFile() { std::filesystem::remove_all(FDir); }

private:
    std::string FDir;
};

void BM_IniReadString(benchmark::State& State)
{
    TBenchFile file;
    IniSection = "Lookouts500";
    IniReadString("Name"); // the first call parses; the timed ones find the parse current
    for (auto _ : State) benchmark::DoNotOptimize(IniReadString("Name"));
}
BENCHMARK(BM_IniReadString);

void BM_IniWriteString(benchmark::State& State)
{
    TBenchFile file;
    IniSection = "Lookouts500";
    int n = 0;
    for (auto _ : State)
        if (!IniWriteString("Name", "Имя " + std::to_string(++n))) State.SkipWithError("write failed");
}
BENCHMARK(BM_IniWriteString)->Unit(benchmark::kMillisecond);

// The window's load: Count, then five reads per entry.
void BM_LoadThousandEntries(benchmark::State& State)
{
    TBenchFile file;
    for (auto _ : State) {
        IniSection = "Options";
        const int count = IniReadInt("Count");
        for (int i = 0; i < count; ++i) {
            IniSection = "Lookouts" + std::to_string(i);
            benchmark::DoNotOptimize(IniReadString("Name"));
            benchmark::DoNotOptimize(IniReadString("Dir"));
            benchmark::DoNotOptimize(IniReadString("Ext"));
            benchmark::DoNotOptimize(IniReadString("RunFile"));
            benchmark::DoNotOptimize(IniReadBool("HideRunFile"));
        }
    }
}
BENCHMARK(BM_LoadThousandEntries)->Unit(benchmark::kMillisecond);

// The first read after another program changed the file: a full read and parse.
void BM_ReadAfterOutsideChange(benchmark::State& State)
{
    TBenchFile file;
    IniSection = "Lookouts500";
    for (auto _ : State) {
        State.PauseTiming();
        const std::string copy = IniFileName + ".copy";
        std::filesystem::copy_file(IniFileName, copy);
        std::filesystem::rename(copy, IniFileName);
        State.ResumeTiming();
        benchmark::DoNotOptimize(IniReadString("Name"));
    }
}
BENCHMARK(BM_ReadAfterOutsideChange)->Unit(benchmark::kMillisecond);

// A whole save of 1,000 entries inside one bracket: one replacement of the file.
void BM_SaveThousandEntriesBracketed(benchmark::State& State)
{
    TBenchFile file;
    int n = 0;
    for (auto _ : State) SaveAll(std::to_string(++n) + "-");
}
BENCHMARK(BM_SaveThousandEntriesBracketed)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
