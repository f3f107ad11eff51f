// The seven-day database's cost per second of sound: one transaction a
// second (write-ahead log, synchronous NORMAL) on a real file in $TMPDIR, and
// the reader's sum of the week beside it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "ovra_dose/dose_store.h"

namespace {

constexpr int64_t kT0 = 1'800'000'000 - 1'800'000'000 % 60;

std::string scratch_database() {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp != nullptr ? tmp : "/tmp") + "/ovra-ep-store-bench.XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) std::abort();
    return dir + "/dose.sqlite";
}

// One second of sound added and committed.
void StoreSecond(benchmark::State& state) {
    const std::string path = scratch_database();
    {
        ovra::dose::DoseStore store(path, {});
        int64_t t = kT0;
        for (auto _ : state) store.add_second(t++, "usb", 0.04, 80.0);
        if (store.write_state().failure) state.SkipWithError(store.write_state().failure->c_str());
    }
    std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}
BENCHMARK(StoreSecond);

// status's sum of a full week (10080 minutes) while the file is open.
void ReadWeek(benchmark::State& state) {
    const std::string path = scratch_database();
    {
        ovra::dose::DoseStore store(path, {});
        for (int64_t m = 0; m < 7 * 1440; ++m) store.add_second(kT0 + 60 * m, "usb", 0.04, 80.0);
        const ovra::dose::DoseReader reader(path);
        for (auto _ : state) benchmark::DoNotOptimize(reader.week_energy_pa2s(kT0 + 7 * 86400 - 1));
    }
    std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}
BENCHMARK(ReadWeek)->Unit(benchmark::kMicrosecond);

}  // namespace
