// The ear limiter through each of its hosts: a table of signals, each held to
// the level at the ear over every 125 ms window (at most 0.5 dB over the
// limit, and, where the signal is loud, a few dB under it at most once the
// attack is over), to bit-exact transparency where it is below the limit,
// and to finite output whatever comes in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <bit>
#include <limits>

#include "hosts.h"

namespace ovra::limiter::test {
namespace {

constexpr int kRate = 48000;
constexpr double kLimit = 80.0, kSensitivity = 105.0;  // the threshold is -25 dBFS(A)
constexpr double kNoCheck = std::numeric_limits<double>::quiet_NaN();

// A -30 dBFS tone, below the limit, with a NaN, both infinities and a
// subnormal number in it, each in a block of its own.
Stereo quiet_with_bad_samples(int rate) {
    Stereo s = tone(rate, 1000.0, -30.0, 2.0);
    s.l[10000] = std::numeric_limits<float>::quiet_NaN();
    s.r[30000] = std::numeric_limits<float>::infinity();
    s.l[50000] = -std::numeric_limits<float>::infinity();
    s.r[70000] = 1e-40f;
    return s;
}

Stereo loud_with_nan(int rate) {
    Stereo s = tone(rate, 1000.0, 0.0, 2.0);
    s.l[40000] = std::numeric_limits<float>::quiet_NaN();
    return s;
}

struct Case {
    const char* name;
    Stereo (*make)(int rate);
    double volume_after_db;
    bool transparent;     // every sample the input's, delayed (a block with a bad sample silent)
    double attack_end_s;  // from the end of this window on, each is within kFewDb under the limit; NaN: no check
    double transparent_until_s = 0;  // the output is the delayed input up to here
};
constexpr double kFewDb = 3.0;

const Case kCases[] = {
    {"Tone1kHzAtFullScale", [](int r) { return tone(r, 1000.0, 0.0, 2.0); }, 0.0, false, 0.125},
    {"Tone1kHzWithTheVolumeAfterAt-20dB", [](int r) { return tone(r, 1000.0, 0.0, 2.0); }, -20.0, false, 0.125},
    {"PinkNoiseAt-40dBFS", [](int r) { return pink_noise(r, -40.0, 3.0); }, 0.0, true, kNoCheck},
    {"StepFrom-60To0dBFS",
     [](int r) { return append(tone(r, 1000.0, -60.0, 0.5), tone(r, 1000.0, 0.0, 1.5)); }, 0.0, false, 0.625, 0.49},
    {"ClickTrain", [](int r) { return clicks(r, 0.05, 2.0); }, 0.0, false, kNoCheck},
    {"Sweep20HzTo20kHz", [](int r) { return sweep(r, 20.0, 20000.0, 0.0, 4.0); }, 0.0, false, kNoCheck},
    {"QuietToneWithNaNAndInfinities", quiet_with_bad_samples, 0.0, true, kNoCheck},
    {"LoudToneWithNaN", loud_with_nan, 0.0, false, kNoCheck},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Host kHosts[] = {
    {"Core", 256, run_core},
    {"Lv2", 1024, run_lv2},
    {"Ladspa", 333, run_ladspa},
};

bool usable(float v) { return v == 0.0f || std::isnormal(v); }

// The output a transparent limiter gives: the input `latency` frames late,
// each block with a bad sample in it silent, and taken in as silence.
Stereo expected_transparent(const Stereo& in, uint32_t latency, uint32_t block) {
    Stereo clean = in;
    std::vector<bool> bad_block((in.frames() + block - 1) / block, false);
    for (std::size_t i = 0; i < in.frames(); ++i)
        if (!usable(in.l[i]) || !usable(in.r[i])) bad_block[i / block] = true;
    for (std::size_t i = 0; i < in.frames(); ++i)
        if (bad_block[i / block]) clean.l[i] = clean.r[i] = 0.0f;
    Stereo out;
    for (std::size_t i = 0; i < in.frames(); ++i) {
        const bool silent = bad_block[i / block] || i < latency;
        out.l.push_back(silent ? 0.0f : clean.l[i - latency]);
        out.r.push_back(silent ? 0.0f : clean.r[i - latency]);
    }
    return out;
}

class Signals : public testing::TestWithParam<std::tuple<Host, Case>> {};

TEST_P(Signals, LevelAtTheEarStaysUnderTheLimitAndQuietPassesBitForBit) {
    const auto& [host, c] = GetParam();
    const Stereo in = c.make(kRate);
    Settings settings;
    settings.limit_dba = kLimit;
    settings.sensitivity_db = kSensitivity;
    settings.volume_after_db = c.volume_after_db;
    const Outcome run = host.run(in, settings, kRate, host.block);

    EXPECT_EQ(run.latency, 480u) << "10 ms at 48 kHz";
    ASSERT_EQ(run.out.frames(), in.frames());
    for (std::size_t i = 0; i < in.frames(); ++i) {
        ASSERT_TRUE(std::isfinite(run.out.l[i]) && std::isfinite(run.out.r[i])) << "frame " << i;
    }

    const auto levels = short_term_dba(run.out, kRate, kSensitivity, c.volume_after_db);
    const double highest = *std::max_element(levels.begin(), levels.end());
    EXPECT_LE(highest, kLimit + 0.5) << "the loudest 125 ms at the ear";
    if (!std::isnan(c.attack_end_s)) {
        const auto first = static_cast<std::size_t>((c.attack_end_s - 0.125) * 1000.0);
        const double lowest = *std::min_element(levels.begin() + static_cast<std::ptrdiff_t>(first), levels.end());
        EXPECT_GE(lowest, kLimit - kFewDb) << "limited, not muted";
        // A full-scale 1 kHz sine is 25 dB over the threshold, less the volume after.
        EXPECT_GT(run.deepest_reduction_db, kSensitivity - kLimit + c.volume_after_db - 0.5);
    }

    const Stereo expected = expected_transparent(in, run.latency, host.block);
    std::size_t until = in.frames();
    if (!c.transparent) until = static_cast<std::size_t>(c.transparent_until_s * kRate);
    for (std::size_t i = 0; i < until; ++i) {
        // Bit for bit: the same float, not a close one.
        ASSERT_EQ(std::bit_cast<uint32_t>(run.out.l[i]), std::bit_cast<uint32_t>(expected.l[i])) << "left, frame " << i;
        ASSERT_EQ(std::bit_cast<uint32_t>(run.out.r[i]), std::bit_cast<uint32_t>(expected.r[i])) << "right, frame " << i;
    }
    if (c.transparent) {
        EXPECT_EQ(run.deepest_reduction_db, 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Signals, testing::Combine(testing::ValuesIn(kHosts), testing::ValuesIn(kCases)),
                         [](const testing::TestParamInfo<std::tuple<Host, Case>>& info) {
                             std::string name = std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                             std::replace(name.begin(), name.end(), '-', 'm');
                             return name;
                         });

}  // namespace
}  // namespace ovra::limiter::test
