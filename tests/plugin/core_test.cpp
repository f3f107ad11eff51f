// The ear limiter's core beyond the table of signals: the latency at each
// look-ahead and rate, the settings it takes, the release back to bit-exact
// transparency, and one gain for both channels.
#include <gtest/gtest.h>

#include <bit>
#include <algorithm>
#include <cmath>
#include <limits>

#include "ear_limiter.h"
#include "signals.h"

namespace ovra::limiter::test {
namespace {

TEST(EarLimiterCore, LatencyIsTheLookAheadInFramesAndNeverOverTenMilliseconds) {
    struct Row {
        int rate;
        double lookahead_ms;
        uint32_t frames;
    };
    constexpr Row rows[] = {
        {48000, 10.0, 480}, {48000, 5.0, 240}, {48000, 1.0, 48},  {48000, 25.0, 480}, {48000, 0.0, 48},
        {44100, 10.0, 441}, {11025, 10.0, 110}, {8000, 1.0, 8},   {96000, 10.0, 960}, {48000, 2.5, 120},
    };
    for (const Row& r : rows) {
        EarLimiter core(r.rate);
        Settings s;
        s.lookahead_ms = r.lookahead_ms;
        core.configure(s);
        EXPECT_EQ(core.latency(), r.frames) << r.rate << " Hz, " << r.lookahead_ms << " ms";
        EXPECT_LE(core.latency() * 1000.0 / r.rate, 10.0);
    }
}

TEST(EarLimiterCore, SettingsAreClampedAndNaNTakesTheDefault) {
    EarLimiter core(48000);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    core.configure({nan, 200.0, nan, -1000.0});
    EXPECT_EQ(core.settings(), (Settings{85.0, 140.0, 10.0, -90.0}));
    core.configure({50.0, nan, 0.5, nan});
    EXPECT_EQ(core.settings(), (Settings{70.0, 110.0, 1.0, 0.0}));
    EXPECT_THROW(EarLimiter(44000), std::invalid_argument);
    EXPECT_THROW(EarLimiter(192000), std::invalid_argument);
}

// The gain has fallen by the time a loud onset leaves the delay line: even
// over 5 ms windows, far shorter than the 125 ms the limit is promised for,
// the onset of a step from -60 to 0 dBFS is at the limit, not over it.
TEST(EarLimiterCore, GainFallsBeforeALoudOnsetArrives) {
    constexpr int rate = 48000;
    for (const double lookahead_ms : {1.0, 4.0, 10.0}) {
        Stereo s = append(tone(rate, 1000.0, -60.0, 0.5), tone(rate, 1000.0, 0.0, 0.5));
        EarLimiter core(rate);
        core.configure({80.0, 105.0, lookahead_ms, 0.0});
        core.process(s.l.data(), s.r.data(), s.l.data(), s.r.data(), static_cast<uint32_t>(s.frames()));
        const auto levels = short_term_dba(s, rate, 105.0, 0.0, 5);
        EXPECT_LE(*std::max_element(levels.begin(), levels.end()), 80.5) << lookahead_ms << " ms";
        EXPECT_GE(levels.back(), 77.0) << lookahead_ms << " ms";
    }
}

// A loud second, then a quiet tone: the gain comes back without a jump and
// reaches 1 exactly, after which the quiet tone passes bit for bit.
TEST(EarLimiterCore, ReleasesSmoothlyBackToBitExactTransparency) {
    constexpr int rate = 48000;
    const Stereo in = append(tone(rate, 1000.0, 0.0, 1.0), tone(rate, 1000.0, -40.0, 5.0));
    EarLimiter core(rate);
    core.configure({80.0, 105.0, 10.0, 0.0});
    Stereo out = in;
    std::vector<double> reduction;
    for (std::size_t at = 0; at < in.frames(); at += 480) {
        core.process(&in.l[at], &in.r[at], &out.l[at], &out.r[at], 480);
        reduction.push_back(core.reduction_db());
    }
    const std::size_t loud_blocks = 100, latency = core.latency();
    EXPECT_GT(reduction[loud_blocks - 1], 20.0);
    // In the release, each 10 ms block's reduction is no more than the one
    // before's, and falls by under 0.5 dB (no step is heard as a click).
    std::size_t back_at = 0;
    for (std::size_t b = loud_blocks + 2; b < reduction.size(); ++b) {
        EXPECT_LE(reduction[b], reduction[b - 1]) << "block " << b;
        EXPECT_LT(reduction[b - 1] - reduction[b], 0.5) << "block " << b;
        if (back_at == 0 && reduction[b] == 0.0) back_at = b;
    }
    ASSERT_GT(back_at, 0u) << "the gain came back to 1";
    const double seconds = static_cast<double>(back_at - loud_blocks) / 100.0;
    EXPECT_GT(seconds, 0.5);
    EXPECT_LT(seconds, 3.5) << "a release of the order of a second";
    for (std::size_t i = (back_at + 1) * 480; i < in.frames(); ++i) {
        ASSERT_EQ(std::bit_cast<uint32_t>(out.l[i]), std::bit_cast<uint32_t>(in.l[i - latency])) << i;
        ASSERT_EQ(std::bit_cast<uint32_t>(out.r[i]), std::bit_cast<uint32_t>(in.r[i - latency])) << i;
    }
}

// A loud tone in the left ear and a quiet one in the right: both are turned
// down by the same gain, so the balance stays; the loud ear sets the gain.
TEST(EarLimiterCore, ChannelsShareOneGainSetByTheLouderEar) {
    constexpr int rate = 48000;
    const Stereo loud = tone(rate, 1000.0, 0.0, 2.0), quiet = tone(rate, 500.0, -20.0, 2.0);
    Stereo in{loud.l, quiet.r};
    EarLimiter core(rate);
    core.configure({80.0, 105.0, 10.0, 0.0});
    Stereo out = in;
    core.process(in.l.data(), in.r.data(), out.l.data(), out.r.data(), static_cast<uint32_t>(in.frames()));
    const std::size_t latency = core.latency();
    int compared = 0;
    for (std::size_t i = rate / 2; i < in.frames(); ++i) {
        const double xl = in.l[i - latency], xr = in.r[i - latency];
        if (std::fabs(xl) < 0.1 || std::fabs(xr) < 0.01) continue;
        EXPECT_NEAR(out.l[i] / xl, out.r[i] / xr, 1e-5) << "frame " << i;
        ++compared;
    }
    EXPECT_GT(compared, rate / 2);
    const auto levels = short_term_dba(out, rate, 105.0);
    EXPECT_LE(*std::max_element(levels.begin(), levels.end()), 80.5);
    EXPECT_GE(levels.back(), 77.0);
}

}  // namespace
}  // namespace ovra::limiter::test
