// The A-weighting state object against the meter: the same recursion, so the
// same numbers, bit for bit, and a clean start after reset.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "ovra_dose/a_weighting_stage.h"
#include "ovra_dose/weighted_meter.h"

namespace ovra::dose {
namespace {

// One second of a loud sine in the left channel and noise in the right.
std::vector<int16_t> second_of_pcm(int32_t rate) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> noise(-32768, 32767);
    std::vector<int16_t> pcm(2 * static_cast<std::size_t>(rate));
    for (int32_t i = 0; i < rate; ++i) {
        pcm[2 * i] = static_cast<int16_t>(std::lround(32000.0 * std::sin(2.0 * std::numbers::pi * 997.0 * i / rate)));
        pcm[2 * i + 1] = static_cast<int16_t>(noise(rng));
    }
    return pcm;
}

// The meter's second from the stage's outputs, summed as the meter sums them.
double mean_square_through_stage(AWeightingStage& stage, const std::vector<int16_t>& pcm, int32_t rate) {
    double sum_l = 0, sum_r = 0;
    for (std::size_t i = 0; i < pcm.size(); i += 2) {
        double l = 0, r = 0;
        stage.step(pcm[i], pcm[i + 1], l, r);
        sum_l += l * l;
        sum_r += r * r;
    }
    const double scale = stage.gain() * stage.gain() / (static_cast<double>(rate) * 32768.0 * 32768.0);
    return (sum_l + sum_r) * 1.0 * scale;
}

TEST(AWeightingStage, GivesTheMetersSecondBitForBitAtEveryRate) {
    for (const int32_t rate : supported_rates()) {
        const auto pcm = second_of_pcm(rate);
        AWeightedMeter meter(rate);
        std::vector<SecondLevel> seconds;
        meter.process(pcm.data(), static_cast<std::size_t>(rate), 1.0, seconds);
        ASSERT_EQ(seconds.size(), 1u);
        AWeightingStage stage(rate);
        EXPECT_EQ(mean_square_through_stage(stage, pcm, rate), seconds[0].mean_square) << rate << " Hz";
    }
}

TEST(AWeightingStage, ResetStartsOverAndFlushLeavesNoSubnormal) {
    const int32_t rate = 48000;
    const auto pcm = second_of_pcm(rate);
    AWeightingStage stage(rate);
    const double first = mean_square_through_stage(stage, pcm, rate);
    stage.reset();
    EXPECT_EQ(mean_square_through_stage(stage, pcm, rate), first);
    // After the loud second, silence; flushed, the outputs are exact zeros.
    stage.flush_below(1e300);
    double l = 1, r = 1;
    stage.step(0, 0, l, r);
    EXPECT_EQ(l, 0.0);
    EXPECT_EQ(r, 0.0);
    EXPECT_THROW(AWeightingStage(44000), std::invalid_argument);
}

}  // namespace
}  // namespace ovra::dose
