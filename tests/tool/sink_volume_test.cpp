// The arithmetic of lowering a sink, worked by hand: the dB to lower by from
// the last minute's level (its seconds moved along the server's cubic curve
// from the volume each played at), the channels lowered together and rounded
// down, the cap, and never a channel raised.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "sources/sink_volume.h"

namespace ovra::tool {
namespace {

constexpr uint32_t kFull = 65536;  // 100 %

TEST(SinkVolume, TheCurveIsTheServersCubicOne) {
    EXPECT_DOUBLE_EQ(volume_db(1.0), 0.0);
    // Half the volume is an eighth of the amplitude: -18.06 dB.
    EXPECT_NEAR(volume_db(0.5), 20.0 * std::log10(0.125), 1e-12);
    EXPECT_EQ(volume_db(0.0), -INFINITY);
    EXPECT_DOUBLE_EQ(loudest({kFull / 2, kFull}), 1.0);
    EXPECT_EQ(loudest({}), 0.0);
}

TEST(SinkVolume, TheMinutesLevelAtTheVolumeNow) {
    // 30 s at 90 dBA at 100 % (at 50 %, an eighth of the amplitude: 1/64 of
    // the energy, 71.94 dBA) and 30 s at 90 dBA at 50 %:
    // 10 log10((10^9 / 64 + 10^9) / 2) = 87.057 dBA.
    std::vector<HeardSecond> mixed(30, {90.0, 1.0});
    mixed.insert(mixed.end(), 30, {90.0, 0.5});
    const double mixed_dba = 10.0 * std::log10((1e9 / 64.0 + 1e9) / 2.0);
    const struct {
        const char* what;
        std::vector<HeardSecond> seconds;
        double volume;
        std::optional<double> level;
    } cases[] = {
        {"one volume throughout", {{98.0, 1.0}, {98.0, 1.0}}, 1.0, 98.0},
        {"a second played at half the volume, heard at the whole", {{80.0, 0.5}}, 1.0, 80.0 - 60.0 * std::log10(0.5)},
        {"half a minute at each of two volumes", mixed, 0.5, mixed_dba},
        {"silence and a muted sink carry no sound", {{-INFINITY, 1.0}, {95.0, 0.0}}, 1.0, std::nullopt},
        {"nothing heard", {}, 1.0, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto level = level_at_volume(c.seconds, c.volume);
        ASSERT_EQ(level.has_value(), c.level.has_value()) << c.what;
        if (level) {
            EXPECT_NEAR(*level, *c.level, 1e-9) << c.what;
        }
    }
}

TEST(SinkVolume, LoweringKeepsTheBalanceAndTheCapAndNeverRaises) {
    const struct {
        const char* what;
        ChannelVolumes channels;
        double level_dba;  // the minute's, or the second's
        double limit_dba;
        std::optional<int32_t> cap;
        ChannelVolumes expected;
    } cases[] = {
        // 100 % * 10^(-18/60) = 50.12 %, rounded down: 65536 * 0.501187 = 32845.8.
        {"a minute at 98 dBA to 80 dBA", {kFull, kFull}, 98.0, 80.0, std::nullopt, {32845, 32845}},
        {"a minute at 80 dBA stays", {kFull, kFull}, 80.0, 80.0, std::nullopt, {kFull, kFull}},
        {"a quiet minute is never raised", {32768, 32768}, 60.0, 80.0, std::nullopt, {32768, 32768}},
        // Each channel 6 dB down: 10^(-0.1) of each, the balance kept.
        {"a louder left channel", {kFull, 32768}, 86.0, 80.0, std::nullopt, {52057, 26028}},
        // The mixed minute above, at 50 %: 87.057 dBA, 7.057 dB down:
        // 32768 * 10^(-7.057/60) = 24993.6.
        {"the mixed minute", {32768, 32768}, 87.057, 80.0, std::nullopt, {24993, 24993}},
        // RS2: a second at 104 dBA against 100 dBA is 4 dB too loud.
        {"a second above RS2", {kFull, kFull}, 104.0, 100.0, std::nullopt, {56209, 56209}},
        {"a cap below what the lowering gives", {kFull, kFull}, 98.0, 80.0, 30, {19660, 19660}},
        {"a cap above it changes nothing more", {kFull, kFull}, 98.0, 80.0, 60, {32845, 32845}},
        {"a cap alone, the balance kept", {kFull, 32768}, 0.0, 80.0, 30, {19660, 9830}},
        {"under its cap already", {19000, 19000}, 0.0, 80.0, 30, {19000, 19000}},
    };
    for (const auto& c : cases) {
        ChannelVolumes to = lowered_by(c.channels, lowering_db(c.level_dba, c.limit_dba));
        if (c.cap) to = capped(to, *c.cap);
        EXPECT_EQ(to, c.expected) << c.what;
        EXPECT_FALSE(raises(c.channels, to)) << c.what;
    }
    EXPECT_TRUE(raises({100, 100}, {100, 101}));
    EXPECT_TRUE(raises({100, 100}, {100})) << "other channels are no lowering";
}

}  // namespace
}  // namespace ovra::tool
