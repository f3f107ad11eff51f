// Each application's share of a second: the streams' audio through the
// A-weighting (levels and frequencies weighed as the standard's meter weighs
// them), one application's streams together, the window of the sink's second
// and the latest audio where the streams lag, and the names of streams.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "live/app_shares.h"
#include "ovra_dose/a_weighting.h"
#include "sources/server/stream_monitor.h"

namespace ovra::tool {
namespace {

constexpr int32_t kRate = 48000;

// `seconds` of a sine at `hz` and amplitude `peak` in both channels, handed
// to `shares` in pieces of a tenth of a second from `from` on.
void play(AppShares& shares, uint32_t stream, const std::string& app, double hz, double peak, double from,
          double seconds, int32_t rate = kRate) {
    const int frames = rate / 10;
    std::vector<float> piece(2 * static_cast<std::size_t>(frames));
    const int pieces = static_cast<int>(std::lround(seconds * 10));
    for (int p = 0; p < pieces; ++p) {
        for (int i = 0; i < frames; ++i) {
            const double t = static_cast<double>(p * frames + i) / rate;
            const auto v = static_cast<float>(peak * std::sin(2 * std::numbers::pi * hz * t));
            piece[2 * static_cast<std::size_t>(i)] = v;
            piece[2 * static_cast<std::size_t>(i) + 1] = v;
        }
        shares.heard(stream, app, piece.data(), piece.size(), rate, from + p / 10.0);
    }
}

double weight_of(const std::vector<dose::AppEnergy>& w, const std::string& app) {
    for (const auto& a : w) {
        if (a.app == app) return a.energy_pa2s;
    }
    return 0;
}

double db(double ratio) { return 10 * std::log10(ratio); }

TEST(AppShares, WeighsLevelsAndFrequenciesAsTheWeightingDoes) {
    struct Case {
        const char* what;
        double hz_a, peak_a, hz_b, peak_b;
        double a_over_b_db;  // expected
        int32_t rate = kRate;
    };
    const Case cases[] = {
        {"10 dB apart", 1000, 0.5, 1000, 0.5 / std::sqrt(10.0), 10.0},
        {"100 Hz under 1 kHz", 100, 0.5, 1000, 0.5, dose::a_weighting_db(100)},
        {"4 kHz over 1 kHz", 4000, 0.5, 1000, 0.5, dose::a_weighting_db(4000)},
        {"at 44100 Hz", 1000, 0.5, 1000, 0.05, 20.0, 44100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AppShares shares;
        // Two seconds each: the second one, past the filters' start, is weighed.
        play(shares, 1, "a", c.hz_a, c.peak_a, 100.0, 2.0, c.rate);
        play(shares, 2, "b", c.hz_b, c.peak_b, 100.0, 2.0, c.rate);
        const auto w = shares.weights(102.0);
        ASSERT_EQ(w.size(), 2u);
        EXPECT_NEAR(db(weight_of(w, "a") / weight_of(w, "b")), c.a_over_b_db, 0.1);
    }
}

TEST(AppShares, OneApplicationsStreamsCountTogether) {
    AppShares shares;
    play(shares, 1, "player", 1000, 0.3, 10.0, 2.0);
    play(shares, 2, "player", 1000, 0.3, 10.0, 2.0);
    play(shares, 3, "browser", 1000, 0.3, 10.0, 2.0);
    const auto w = shares.weights(12.0);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_NEAR(weight_of(w, "player") / weight_of(w, "browser"), 2.0, 1e-6);
}

// The sink's second [end - 1, end) takes what the streams played in it;
// where they have not reached it yet, their latest second, for a while.
TEST(AppShares, TheSinksSecondTakesTheStreamsInIt) {
    AppShares shares;
    play(shares, 1, "first", 1000, 0.3, 20.0, 1.0);
    play(shares, 2, "second", 1000, 0.3, 21.0, 1.0);
    struct Case {
        double end;
        double first, second;  // the expected parts
    };
    const Case cases[] = {
        {21.0, 1.0, 0.0},   // the first stream's second
        {22.0, 0.0, 1.0},   // the second's
        {21.5, 0.5, 0.5},   // half of each
        {23.5, 0.0, 1.0},   // past the audio: its latest second
        {25.5, -1, -1},     // too long past it: none
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.end);
        const auto w = shares.weights(c.end);
        if (c.first < 0) {
            EXPECT_TRUE(w.empty());
            continue;
        }
        double sum = 0;
        for (const auto& a : w) sum += a.energy_pa2s;
        ASSERT_GT(sum, 0);
        EXPECT_NEAR(weight_of(w, "first") / sum, c.first, 0.02);
        EXPECT_NEAR(weight_of(w, "second") / sum, c.second, 0.02);
    }
}

TEST(AppShares, StreamsComeAndGo) {
    AppShares shares;
    play(shares, 1, "player", 1000, 0.3, 0.0, 1.0);
    shares.gone(1);
    // The same index again, for another application at another rate: a
    // filter of its own, from silence.
    play(shares, 1, "call", 1000, 0.3, 1.0, 1.0, 16000);
    const auto w = shares.weights(2.0);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].app, "call");
    // A rate the weighting does not run at adds nothing.
    play(shares, 2, "odd", 1000, 0.3, 2.0, 1.0, 12345);
    EXPECT_EQ(weight_of(shares.weights(3.0), "odd"), 0.0);
}

// The stream that played most of the last minute, by its own energy, and
// how many played; a stream gone is none of them.
TEST(AppShares, TheLoudestStreamOfTheMinute) {
    AppShares shares;
    EXPECT_FALSE(shares.loudest_stream(0.0).has_value());
    play(shares, 7, "player", 1000, 0.5, 0.0, 2.0);
    play(shares, 8, "player", 1000, 0.05, 0.0, 2.0);   // 20 dB under
    play(shares, 9, "browser", 1000, 0.3, 50.0, 2.0);  // later: within the minute up to 60, not up to 120
    const struct {
        double now;
        uint32_t stream;
        int streams;
        double share;
    } cases[] = {
        {2.0, 7, 2, 100.0 / 101},
        {60.0, 7, 3, 0.25 / (0.25 + 0.0025 + 0.09)},
        {110.0, 9, 1, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.now);
        const auto part = shares.loudest_stream(c.now);
        ASSERT_TRUE(part.has_value());
        EXPECT_EQ(part->stream, c.stream);
        EXPECT_EQ(part->streams, c.streams);
        EXPECT_NEAR(part->share, c.share, 0.01);
    }
    shares.gone(7);
    EXPECT_EQ(shares.loudest_stream(60.0)->stream, 9u);
}

TEST(AppShares, TheMinutesTopApplication) {
    AppShares shares;
    EXPECT_FALSE(shares.take_minute().has_value());
    const std::vector<dose::AppEnergy> a = {{"Firefox", 3}, {"mpv", 1}}, b = {{"Firefox", 4.2}, {"mpv", 1.8}};
    shares.counted(a);
    shares.counted(b);
    EXPECT_EQ(shares.take_minute(), (TopApp{"Firefox", 0.72}));
    EXPECT_FALSE(shares.take_minute().has_value()) << "the next minute starts empty";
    EXPECT_FALSE(top_app(std::vector<dose::AppEnergy>{{"x", 0}}).has_value());
}

TEST(StreamMonitor, NamesTheApplication) {
    const struct {
        const char* name;
        const char* binary;
        const char* app;
    } cases[] = {
        {"Firefox", "firefox-bin", "Firefox"},
        {nullptr, "mpv", "mpv"},
        {"", "mpv", "mpv"},
        {nullptr, nullptr, "unknown"},
        {"", "", "unknown"},
    };
    for (const auto& c : cases) EXPECT_EQ(app_name(c.name, c.binary), c.app);
}

}  // namespace
}  // namespace ovra::tool
