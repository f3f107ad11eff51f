// The level convention: what full-scale and quieter 1 kHz sines read in one
// channel or both, with the estimated and a measured sensitivity, with a
// volume gain; seconds counted by frames whatever the blocks; the last part
// of a stream kept whole.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "ovra_dose/dose.h"
#include "ovra_dose/level.h"
#include "ovra_dose/weighted_meter.h"

namespace ovra::dose {
namespace {

constexpr int32_t kRate = 48000;

// `seconds` of a 1 kHz sine at `dbfs` (0 = amplitude 32768, clipped to 32767)
// in the channels asked for, silence in the others.
std::vector<int16_t> tone(double dbfs, bool left, bool right, double seconds = 2.0) {
    const auto frames = static_cast<std::size_t>(seconds * kRate);
    std::vector<int16_t> pcm(2 * frames, 0);
    const double amplitude = 32768.0 * std::pow(10.0, dbfs / 20.0);
    for (std::size_t i = 0; i < frames; ++i) {
        const double v = std::fmin(32767.0, std::lround(amplitude * std::sin(2.0 * std::numbers::pi * 1000.0 * i / kRate)));
        const auto s = static_cast<int16_t>(v);
        if (left) pcm[2 * i] = s;
        if (right) pcm[2 * i + 1] = s;
    }
    return pcm;
}

// The level of the last whole second of `pcm`.
SecondLevel last_second(const std::vector<int16_t>& pcm, double gain = 1.0) {
    AWeightedMeter meter(kRate);
    std::vector<SecondLevel> seconds;
    meter.process(pcm.data(), pcm.size() / 2, gain, seconds);
    EXPECT_FALSE(seconds.empty());
    return seconds.empty() ? SecondLevel{} : seconds.back();
}

TEST(LevelConvention, SinesReadAsTheConventionSays) {
    struct Case {
        const char* what;
        double dbfs;
        bool left, right;
        double gain;
        Sensitivity sensitivity;
        double expected_dbfs_a;
        double expected_dba;
    };
    const std::array<Case, 7> cases = {{
        // A full-scale 1 kHz sine in both channels is 0 dBFS(A), and
        // uncalibrated 110 dBA (the clip at 32767 takes 0.0003 dB).
        {"full scale, both channels", 0.0, true, true, 1.0, Sensitivity::estimated(), 0.0, 110.0},
        // One ear of the pair: half the pair's energy.
        {"full scale, left only", 0.0, true, false, 1.0, Sensitivity::estimated(), -3.01, 106.99},
        {"full scale, right only", 0.0, false, true, 1.0, Sensitivity::estimated(), -3.01, 106.99},
        // The estimate's own two points: -30 dBFS is 80 dBA, -10 dBFS is 100 dBA.
        {"-30 dBFS, uncalibrated", -30.0, true, true, 1.0, Sensitivity::estimated(), -30.0, 80.0},
        {"-10 dBFS, uncalibrated", -10.0, true, true, 1.0, Sensitivity::estimated(), -10.0, 100.0},
        {"full scale, measured 98 dB", 0.0, true, true, 1.0, Sensitivity::measured(98.0), 0.0, 98.0},
        // The volume the samples do not carry: half the amplitude, -6.02 dB.
        {"full scale, gain 0.5", 0.0, true, true, 0.5, Sensitivity::estimated(), -6.02, 103.98},
    }};
    for (const Case& c : cases) {
        const SecondLevel s = last_second(tone(c.dbfs, c.left, c.right), c.gain);
        EXPECT_NEAR(s.dbfs(), c.expected_dbfs_a, 0.005) << c.what;
        EXPECT_NEAR(level_dba(s.mean_square, c.sensitivity), c.expected_dba, 0.005) << c.what;
        // The energy of the second gives its level back.
        EXPECT_NEAR(level_of_energy_dba(second_energy_pa2s(s.mean_square, c.sensitivity)), c.expected_dba, 0.005) << c.what;
    }
}

TEST(LevelConvention, EnergyIsPressureSquaredOverTheSecond) {
    // 0 dBFS(A) at 94 dB SPL: 1 Pa rms, 1 Pa^2 s in the second.
    EXPECT_NEAR(second_energy_pa2s(1.0, Sensitivity::measured(20.0 * std::log10(1.0 / kReferencePressurePa))), 1.0, 1e-12);
    EXPECT_DOUBLE_EQ(Sensitivity::estimated().db_spl, 110.0);
    EXPECT_FALSE(Sensitivity::estimated().calibrated);
    EXPECT_TRUE(Sensitivity::measured(100.0).calibrated);
}

TEST(LevelConvention, SilenceHasNoEnergyAndDoesNotCount) {
    const SecondLevel s = last_second(std::vector<int16_t>(2 * kRate, 0));
    EXPECT_EQ(s.mean_square, 0.0);
    EXPECT_TRUE(std::isinf(s.dbfs()) && s.dbfs() < 0);
    EXPECT_FALSE(counts(second_energy_pa2s(s.mean_square, Sensitivity::estimated())));
    EXPECT_TRUE(counts(second_energy_pa2s(1e-12, Sensitivity::estimated())));
}

TEST(LevelConvention, SecondsAreCountedByFramesWhateverTheBlocks) {
    const auto pcm = tone(-6.0, true, true, 3.0);
    AWeightedMeter whole(kRate), pieces(kRate);
    std::vector<SecondLevel> a, b;
    whole.process(pcm.data(), pcm.size() / 2, 1.0, a);
    for (std::size_t at = 0; at < pcm.size() / 2; at += 997) {
        pieces.process(pcm.data() + 2 * at, std::min<std::size_t>(997, pcm.size() / 2 - at), 1.0, b);
    }
    ASSERT_EQ(a.size(), 3u);
    ASSERT_EQ(b.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(b[i].mean_square / a[i].mean_square, 1.0, 1e-12) << "second " << i;
    EXPECT_FALSE(whole.flush().has_value());
}

TEST(LevelConvention, LastPartOfAStreamKeepsItsEnergyWhole) {
    // A second and a half of a full-scale tone: the half second reads as its
    // energy over a whole second, 3.01 dB below the full one.
    const auto pcm = tone(0.0, true, true, 1.5);
    AWeightedMeter meter(kRate);
    std::vector<SecondLevel> seconds;
    meter.process(pcm.data(), pcm.size() / 2, 1.0, seconds);
    ASSERT_EQ(seconds.size(), 1u);
    const auto rest = meter.flush();
    ASSERT_TRUE(rest.has_value());
    EXPECT_EQ(rest->frames, kRate / 2);
    EXPECT_NEAR(rest->dbfs(), seconds[0].dbfs() - 10.0 * std::log10(2.0), 0.01);
    EXPECT_FALSE(meter.flush().has_value());
}

TEST(LevelConvention, ResetStartsTheFilterAndTheSecondOver) {
    const auto loud = tone(0.0, true, true, 0.5);
    AWeightedMeter meter(kRate);
    std::vector<SecondLevel> seconds;
    meter.process(loud.data(), loud.size() / 2, 1.0, seconds);
    meter.reset();
    EXPECT_FALSE(meter.flush().has_value());
    const std::vector<int16_t> silence(2 * kRate, 0);
    meter.process(silence.data(), kRate, 1.0, seconds);
    ASSERT_EQ(seconds.size(), 1u);
    EXPECT_EQ(seconds[0].mean_square, 0.0) << "nothing of the tone rings on after a reset";
}

}  // namespace
}  // namespace ovra::dose
