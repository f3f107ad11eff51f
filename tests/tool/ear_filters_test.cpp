// The ear limiter's controls as the listener loads them, and the reduction
// read from the energies before and after it.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "live/ear_filters.h"
#include "live/limiter_watch.h"
#include "sources/server/sink_path.h"

namespace ovra::tool {
namespace {

// The plugin holds sensitivities of 80 to 140 dB; the rest goes into the
// volume after it, so the level at the ear is the same sum: a sensitivity
// clamped without it would let a sensitive headphone past its limit.
TEST(FilterControls, TheSensitivityBeyondThePluginsRangeGoesIntoTheVolumeAfterIt) {
    const struct {
        double limit;
        std::optional<double> sensitivity;
        const char* controls;
    } cases[] = {
        {80, 105.0, "80,105,10,0"},
        {85.5, std::nullopt, "85.5,110,10,0"},  // uncalibrated: the estimate
        {80, 150.0, "80,140,10,10"},
        {70, 160.0, "70,140,10,20"},
        {100, 60.0, "100,80,10,-20"},
        {90, 140.0, "90,140,10,0"},
        {90, 80.0, "90,80,10,0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.controls);
        EXPECT_EQ(filter_controls(c.limit, c.sensitivity), c.controls);
    }
}

TEST(ProtectedNames, OnlyTheSuffixAfterANameMakesAProtectedSink) {
    EXPECT_EQ(protected_name("hp"), "hp.protected");
    EXPECT_EQ(protected_master("hp.protected"), std::optional<std::string>("hp"));
    EXPECT_EQ(protected_master("a.b.protected"), std::optional<std::string>("a.b"));
    EXPECT_EQ(protected_master(".protected"), std::nullopt);
    EXPECT_EQ(protected_master("hp.protected.x"), std::nullopt);
    EXPECT_EQ(protected_master("hp"), std::nullopt);
}

LevelTap::Energy energy(double mean_square, uint64_t frames = 48000) {
    return {mean_square * 2.0 * static_cast<double>(frames), frames};
}

TEST(Reduction, IsTheRatioAtTheLimitersOwnInputAndOutput) {
    const struct {
        const char* what;
        LevelTap::Energy in;
        double gain_in;
        LevelTap::Energy out;
        double gain_out;
        std::optional<double> db;
    } cases[] = {
        {"unchanged", energy(0.01), 1.0, energy(0.01), 1.0, 0.0},
        {"25 dB off", energy(0.5), 1.0, energy(0.5 * std::pow(10.0, -2.5)), 1.0, 25.0},
        {"louder out than in is none off", energy(0.01), 1.0, energy(0.02), 1.0, 0.0},
        // The sink's volume on its monitor is not the limiter's doing.
        {"the sink at 50 % after it", energy(0.01), 1.0, energy(0.0025), 0.5, 0.0},
        // The protected sink's volume before the limiter, off its monitor.
        {"the protected sink at 200 % before it", energy(0.01), 2.0, energy(0.01), 1.0, 10.0 * std::log10(4.0)},
        {"too quiet to tell", energy(1e-9), 1.0, energy(1e-9), 1.0, std::nullopt},
        {"nothing out", energy(0.01), 1.0, LevelTap::Energy{}, 1.0, std::nullopt},
        {"silence after a muted sink", energy(0.01), 1.0, energy(0.0), 1.0, std::nullopt},
        {"a sink at 0 after it", energy(0.01), 1.0, energy(0.0), 0.0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto db = reduction_db(c.in, c.gain_in, c.out, c.gain_out);
        ASSERT_EQ(db.has_value(), c.db.has_value());
        if (db) {
            EXPECT_NEAR(*db, *c.db, 1e-9);
        }
    }
}

}  // namespace
}  // namespace ovra::tool
