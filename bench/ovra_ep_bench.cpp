// The library's costs against their floors and peers, in one run: the weighting
// filter, the serial chain it cannot beat, a plain reference loop, libebur128's
// momentary loudness, Ovra_EP in host-sized blocks, the history update, and
// the standard's A-weighted meter beside the filter.
// Ends with the table of ratios that BENCHMARKS.md quotes.
#include <android/log.h>
#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "ear_limiter.h"
#include "meter/rate_table.h"
#include "ovra_dose/weighted_meter.h"
#include "ovra_ep.h"
#include "support/dates.h"
#include "support/reference_filter.h"

namespace {

constexpr int kRate = 48000;
constexpr int kFrames = 60 * kRate;  // one minute

// One minute of stereo "music": tones that come and go over a pink-ish noise
// bed, the sum driven into the full 16-bit range (peaks clip).
const std::vector<int16_t>& minute() {
    static const std::vector<int16_t> pcm = [] {
        std::vector<int16_t> out(2 * static_cast<std::size_t>(kFrames));
        std::mt19937 rng(48000);
        std::normal_distribution<double> noise(0.0, 1.0);
        double lp = 0;
        const double tones[] = {110.0, 220.0, 329.6, 440.0, 987.8, 2637.0, 5274.0};
        for (int i = 0; i < kFrames; ++i) {
            const double t = static_cast<double>(i) / kRate;
            lp = 0.98 * lp + 0.2 * noise(rng);
            double x = 0.35 * lp;
            for (int k = 0; k < 7; ++k) {
                const double envelope = 0.5 + 0.5 * std::sin(2.0 * M_PI * (0.1 + 0.07 * k) * t);
                x += 0.18 * envelope * std::sin(2.0 * M_PI * tones[k] * t);
            }
            const double side = 0.1 * noise(rng);
            const auto q = [](double v) {
                return static_cast<int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, v * 32767.0))));
            };
            out[2 * i] = q(x + side);
            out[2 * i + 1] = q(x - side);
        }
        return out;
    }();
    return pcm;
}

const ovra::meter::CoefSet& table_set(int rate) {
    for (std::size_t i = 0; i < ovra::meter::SampleRateTable.size(); ++i)
        if (ovra::meter::SampleRateTable[i] == rate) return ovra::meter::BqCoefTable[i];
    return ovra::meter::BqCoefTable[ovra::meter::kFallbackIndex];
}

void per_frame(benchmark::State& state, int64_t frames_per_iteration) {
    const double frames = static_cast<double>(frames_per_iteration);
    state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["time/frame"] = benchmark::Counter(
        frames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// 1. The library's filter over the minute, with a set of the rate table.
void Filter(benchmark::State& state) {
    const auto& pcm = minute();
    const auto& coef = table_set(static_cast<int>(state.range(0)));
    int32_t delay[2] = {0, 0};
    int64_t energy = 0;
    for (auto _ : state) {
        Ovra_EP_Bq_Pw_acc(pcm.data(), coef.data(), delay, kFrames, &energy);
        benchmark::DoNotOptimize(energy);
    }
    per_frame(state, kFrames);
}
BENCHMARK(Filter)->Arg(48000)->Arg(44100)->Arg(8000);

// 2. Only the serial chain, w = x + ((w * k) >> 13) in 64 bits, once a frame:
// the floor for any exact filter on this processor.
void LimitKernel(benchmark::State& state) {
    const auto& pcm = minute();
    const int64_t k = table_set(kRate)[3];
    int64_t w = 0;
    for (auto _ : state) {
        const int16_t* p = pcm.data();
        for (int i = 0; i < kFrames; ++i, p += 2) {
            const int64_t x = (int64_t{p[0]} + p[1]) >> 1;
            w = x + ((w * k) >> 13);
        }
        benchmark::DoNotOptimize(w);
    }
    per_frame(state, kFrames);
}
BENCHMARK(LimitKernel);

// 3. The plain reference loop the tests hold the filter against.
void ReferenceLoop(benchmark::State& state) {
    const auto& pcm = minute();
    const auto& coef = table_set(kRate);
    int32_t delay[2] = {0, 0};
    int64_t energy = 0;
    for (auto _ : state) {
        ovra::reference::reference_filter(pcm.data(), coef.data(), delay, kFrames, &energy);
        benchmark::DoNotOptimize(energy);
    }
    per_frame(state, kFrames);
}
BENCHMARK(ReferenceLoop);

// 4. libebur128's momentary loudness over the same stereo frames.
void Ebur128Momentary(benchmark::State& state) {
    const auto& pcm = minute();
    ebur128_state* st = ebur128_init(2, kRate, EBUR128_MODE_M);
    double loudness = 0;
    for (auto _ : state) {
        for (int i = 0; i < kFrames; i += 1024) {
            const int n = kFrames - i < 1024 ? kFrames - i : 1024;
            ebur128_add_frames_short(st, pcm.data() + 2 * static_cast<std::size_t>(i), static_cast<size_t>(n));
        }
        ebur128_loudness_momentary(st, &loudness);
        benchmark::DoNotOptimize(loudness);
    }
    ebur128_destroy(&st);
    per_frame(state, kFrames);
}
BENCHMARK(Ebur128Momentary);

void no_log(const struct __android_logger_data*, const char*) {}

// 5. Ovra_EP over the minute in host-sized blocks: window ends, compensation
// and log calls included, the logger a no-op.
void OvraEP(benchmark::State& state) {
    const auto& pcm = minute();
    const int block = static_cast<int>(state.range(0));
    __android_log_set_logger(&no_log);
    Ovra_EP_Init(kRate);
    for (auto _ : state) {
        for (int i = 0; i < kFrames; i += block) {
            const int n = kFrames - i < block ? kFrames - i : block;
            Ovra_EP(pcm.data() + 2 * static_cast<std::size_t>(i), n, EP_DEVICE_BT_HEADSET, 12);
        }
        benchmark::DoNotOptimize(Ovra_EP_Get_accumulated_score());
    }
    per_frame(state, kFrames);
}
BENCHMARK(OvraEP)->Arg(64)->Arg(256)->Arg(1024);

// 6. The history update: every iteration one step of `range(0)` seconds.
void HistoryUpdate(benchmark::State& state) {
    __android_log_set_logger(&no_log);
    const std::time_t step = static_cast<std::time_t>(state.range(0));
    std::time_t now = utc(2026, 0, 1, 8);
    EP_History block;
    Ovra_EP_Reset(&block);
    EP_DateTime t = date_time(now);
    Ovra_EP_Hearing_History_update(0.0f, &t, &block);
    for (auto _ : state) {
        now += step;
        t = date_time(now);
        Ovra_EP_Hearing_History_update(1.25f, &t, &block);
        benchmark::DoNotOptimize(block.percent);
    }
}
BENCHMARK(HistoryUpdate)->Arg(6)->Arg(86400);

// 7. The standard's A-weighted meter over the same minute, both channels, in
// 1024-frame blocks with a volume gain, every second's level handed out.
void DoseMeter(benchmark::State& state) {
    const auto& pcm = minute();
    ovra::dose::AWeightedMeter meter(static_cast<int32_t>(state.range(0)));
    std::vector<ovra::dose::SecondLevel> seconds;
    seconds.reserve(64);
    for (auto _ : state) {
        for (int i = 0; i < kFrames; i += 1024) {
            const int n = kFrames - i < 1024 ? kFrames - i : 1024;
            meter.process(pcm.data() + 2 * static_cast<std::size_t>(i), static_cast<std::size_t>(n), 0.5, seconds);
        }
        benchmark::DoNotOptimize(seconds.data());
        seconds.clear();
    }
    per_frame(state, kFrames);
}
BENCHMARK(DoseMeter)->Arg(48000)->Arg(44100)->Arg(8000);

// 8. The ear limiter over the same minute as float, in 256-frame blocks as a
// sound server runs it: transparent (a limit the music never reaches) and
// limiting most of the time (80 dBA at a sensitivity of 105 dB).
void EarLimiter(benchmark::State& state) {
    const auto& pcm = minute();
    std::vector<float> left(kFrames), right(kFrames), out_l(kFrames), out_r(kFrames);
    for (int i = 0; i < kFrames; ++i) {
        left[static_cast<std::size_t>(i)] = static_cast<float>(pcm[2 * static_cast<std::size_t>(i)] / 32768.0);
        right[static_cast<std::size_t>(i)] = static_cast<float>(pcm[2 * static_cast<std::size_t>(i) + 1] / 32768.0);
    }
    ovra::limiter::EarLimiter limiter(kRate);
    const bool limiting = state.range(0) != 0;
    limiter.configure({limiting ? 80.0 : 100.0, limiting ? 105.0 : 80.0, 10.0, 0.0});
    for (auto _ : state) {
        for (int i = 0; i < kFrames; i += 256) {
            const auto at = static_cast<std::size_t>(i);
            const auto n = static_cast<uint32_t>(kFrames - i < 256 ? kFrames - i : 256);
            limiter.process(&left[at], &right[at], &out_l[at], &out_r[at], n);
        }
        benchmark::DoNotOptimize(out_l.data());
        benchmark::DoNotOptimize(out_r.data());
    }
    per_frame(state, kFrames);
}
BENCHMARK(EarLimiter)->Arg(0)->Arg(1);

// Keeps every run's nanoseconds per frame (or per call) for the ratio table.
// With repetitions, the median stands for the benchmark.
class Collector : public benchmark::ConsoleReporter {
public:
    Collector() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& all) override {
        std::vector<Run> runs;
        for (const Run& r : all)
            if (r.run_type != Run::RT_Aggregate || r.aggregate_name == "median") runs.push_back(r);
        for (const Run& r : runs) {
            const auto it = r.counters.find("time/frame");
            per_unit_[r.run_name.str()] =
                it != r.counters.end() ? it->second.value * 1e9 : r.GetAdjustedRealTime();  // history: per call
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double get(const std::string& name) const {
        const auto it = per_unit_.find(name);
        return it == per_unit_.end() ? NAN : it->second;
    }

private:
    std::map<std::string, double> per_unit_;
};

void ratio(const char* what, double value, const char* op, double target) {
    if (std::isnan(value)) {
        std::printf("%-44s  not run\n", what);
        return;
    }
    const bool met = op[0] == '<' ? value <= target : value >= target;
    std::printf("%-44s %7.2f x   target %s %.2f x   %s\n", what, value, op, target, met ? "met" : "NOT MET");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    minute();  // generate the audio before any timing
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    const double filter = collector.get("Filter/48000");
    const double limit = collector.get("LimitKernel");
    const double reference = collector.get("ReferenceLoop");
    const double ebur = collector.get("Ebur128Momentary");
    const double meter256 = collector.get("OvraEP/256");
    const double dose = collector.get("DoseMeter/48000");
    std::printf("\nratios (48 kHz set, ns per stereo frame)\n");
    ratio("filter / limit kernel", filter / limit, "<=", 1.15);
    ratio("reference loop / filter", reference / filter, ">=", 1.5);
    ratio("libebur128 momentary / filter", ebur / filter, ">=", 6.0);
    ratio("Ovra_EP, 256-frame blocks / filter", meter256 / filter, "<=", 1.10);
    ratio("A-weighted meter (standard's dose) / filter", dose / filter, "<=", 1.5);
    // A core's share: ns per frame times 48000 frames a second.
    for (const char* run : {"EarLimiter/0", "EarLimiter/1"}) {
        const double share = collector.get(run) * kRate / 1e9 * 100.0;
        std::printf("%-44s %7.3f %%   target <= 1 %% of a core   %s\n",
                    std::string(run) == "EarLimiter/0" ? "ear limiter at 48 kHz, transparent" : "ear limiter at 48 kHz, limiting",
                    share, std::isnan(share) ? "not run" : share <= 1.0 ? "met" : "NOT MET");
    }
    benchmark::Shutdown();
    return 0;
}
