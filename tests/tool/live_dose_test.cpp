// The live dose's minute as its line shows it: estimated when a second that
// carried dose came from an uncalibrated sink, whatever sink is metered when
// the minute ends; the standard's level of each second, found by its time;
// and the library's seconds shared into the day as its updates take them in.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "live/live_dose.h"
#include "ovra_ep.h"
#include "sources/server/sink_path.h"
#include "sources/source.h"

namespace {

using namespace ovra::tool;

constexpr int32_t kRate = 48000;

SinkPath path_of(const std::string& sink, std::optional<double> sensitivity, double ear_gain) {
    SinkPath p;
    p.rate = kRate;
    p.device = EP_DEVICE_EARPHONE;
    p.sink = sink;
    p.sensitivity_db = sensitivity;
    p.ear_gain = ear_gain;
    return p;
}

class LiveDoseTest : public testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/live-dose-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // `seconds` of a full-scale square wave on `path`, from `at` on.
    void play(LiveDose& dose, const SinkPath& path, double at, int seconds) {
        std::vector<int16_t> samples(2 * kRate);
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = (i / 2 / 24) % 2 ? 32000 : -32000;
        for (int s = 0; s < seconds; ++s) {
            dose.meter().meter(Block{samples, kRate, EP_DEVICE_EARPHONE, 15, at + s, &path});
        }
        dose.heard();
    }

    std::filesystem::path dir_;
};

TEST_F(LiveDoseTest, TheMinuteIsEstimatedFromTheSecondsThatCarriedItsDose) {
    const SinkPath calibrated = path_of("cal", 100.0, 1.0);
    const SinkPath estimated = path_of("est", std::nullopt, 1.0);
    const SinkPath silent_calibrated = path_of("cal-silent", 100.0, 0.0);
    const SinkPath silent_estimated = path_of("est-silent", std::nullopt, 0.0);
    const struct {
        const char* what;
        std::vector<const SinkPath*> played;  // two seconds each, in turn
        bool calibrated;
    } cases[] = {
        {"sound from an uncalibrated sink, a calibrated one at the end", {&estimated, &silent_calibrated}, false},
        {"sound from a calibrated sink, an uncalibrated one at the end", {&calibrated, &silent_estimated}, true},
        {"sound from both", {&calibrated, &estimated}, false},
        {"no sound: as the sink metered now", {&silent_estimated}, false},
        {"no sound on a calibrated sink", {&silent_calibrated}, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        LiveDose dose((dir_ / ("dose" + std::to_string(n++) + ".sqlite")).string(), 100.0, 0);
        double at = 1000.0;
        for (const SinkPath* p : c.played) {
            play(dose, *p, at, 2);
            at += 2;
        }
        dose.finish();
        EXPECT_EQ(dose.take_minute(at, 60.0).calibrated, c.calibrated) << c.what;
    }
}

TEST_F(LiveDoseTest, EachSecondsLevelIsFoundByItsTime) {
    LiveDose dose((dir_ / "dose.sqlite").string(), 100.0, 0);
    play(dose, path_of("ears", 100.0, 1.0), 1000.0, 2);
    play(dose, path_of("spk", 100.0, 0.0), 1002.0, 1);
    const struct {
        double at;
        bool found;
        bool silent;
    } cases[] = {
        {1001.0, true, false}, {1002.2, true, false}, {1003.0, true, true}, {1000.2, false, false}, {1005.0, false, false},
    };
    for (const auto& c : cases) {
        const auto level = dose.level_at(c.at);
        ASSERT_EQ(level.has_value(), c.found) << c.at;
        if (!level) continue;
        if (c.silent) {
            EXPECT_EQ(*level, -INFINITY) << c.at;
        } else {
            EXPECT_NEAR(*level, 100.0, 3.5) << c.at;  // a full-scale square at 0 dBFS(A) = 100 dB SPL
        }
    }
}

}  // namespace

// The library's seconds reach the day's shares as the day's updates take
// them in: those an update counted, not those a paused day's update dropped
// nor those still waiting when the day started over.
TEST_F(LiveDoseTest, TheDaysSharesFollowItsUpdates) {
    const std::string db = (dir_ / "dose.sqlite").string();
    const auto shared = [&] {
        double sum = 0;
        for (const auto& a : ovra::dose::DoseReader(db).day_apps(INT64_MIN, INT64_MAX)) sum += a.score;
        return sum;
    };
    constexpr double kT = 1.8e9;
    LiveDose dose(db, 100.0, 0);
    for (int i = 0; i < 4; ++i) dose.day_second(kT + i, 2.0f);
    dose.day_folded(3, true);   // an update took in three
    dose.day_folded(1, false);  // a paused day's update dropped the fourth
    dose.day_second(kT + 4, 5.0f);
    dose.tick(kT + 5);
    EXPECT_EQ(shared(), 6.0) << "a second no update took in yet, or one a paused update dropped, was shared";
    dose.day_started_over();
    dose.day_folded(1, true);  // what waited went with the old day
    dose.day_second(kT + 6, 1.5f);
    dose.day_folded(1, true);
    dose.tick(kT + 7);
    EXPECT_EQ(shared(), 1.5);
}
