// ProcessChanges over one buffer of 100 records, with 10, 10,000 and 100,000
// names already known: the cost per buffer must not grow with the list.
#include "wfsU.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct TRec {
    std::uint32_t Action;
    std::string Name; // ASCII
};

void Fill(TWFS& W, const std::vector<TRec>& Records)
{
    std::memset(W.Buffer(), 0, TWFS::BufferSize);
    std::size_t offset = 0;
    for (std::size_t i = 0; i < Records.size(); ++i) {
        const TRec& r = Records[i];
        const std::size_t size = (NotifyRecord::FileName + 2 * r.Name.size() + 3) & ~std::size_t(3);
        const std::uint32_t next = i + 1 == Records.size() ? 0 : std::uint32_t(size);
        const std::uint32_t bytes = std::uint32_t(2 * r.Name.size());
        unsigned char* p = W.Buffer() + offset;
        std::memcpy(p + NotifyRecord::NextEntryOffset, &next, 4);
        std::memcpy(p + NotifyRecord::Action, &r.Action, 4);
        std::memcpy(p + NotifyRecord::FileNameLength, &bytes, 4);
        for (std::size_t k = 0; k < r.Name.size(); ++k) {
            p[NotifyRecord::FileName + 2 * k] = static_cast<unsigned char>(r.Name[k]);
            p[NotifyRecord::FileName + 2 * k + 1] = 0;
        }
        offset += size;
    }
}

std::string FileName(long K)
{
    return "f" + std::to_string(K) + ".txt";
}

void BM_ProcessChanges(benchmark::State& State)
{
    const long known = State.range(0);
    TWFS w("Text", ".txt", "/in", "edit \"[Dir][FileName]\"", false, 65, false, [](TInfoCallBack) {});
    w.FLauncher = [](const std::vector<std::string>&, int) { return true; };
    for (long k = 0; k < known; ++k) w.FFiles.Append(FileName(k), 1);

    // 25 removals and re-additions, 25 renames of a name onto itself: each
    // buffer leaves the list as large as it found it. The names are spread
    // over the whole list, not taken from its head.
    std::vector<TRec> records;
    for (long i = 0; i < 25; ++i) {
        const std::string name = FileName(i * known / 50);
        records.push_back({2, name});
        records.push_back({1, name});
    }
    for (long i = 25; i < 50; ++i) {
        const std::string name = FileName(i * known / 50);
        records.push_back({4, name});
        records.push_back({5, name});
    }
    Fill(w, records);

    for (auto _ : State) {
        w.ProcessChanges();
        benchmark::DoNotOptimize(w.FFiles.Count());
    }
    if (w.FFiles.Count() != std::size_t(known)) State.SkipWithError("the list changed size");
    State.SetItemsProcessed(State.iterations() * std::int64_t(records.size()));
}

BENCHMARK(BM_ProcessChanges)->Arg(10)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
