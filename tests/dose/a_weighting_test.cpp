// The A-weighting against IEC 61672-1: the analogue formula at the standard's
// own figures, each rate's digital design within the class 1 tolerances up to
// the top of its band, and the meter running that design on real sines.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "ovra_dose/a_weighting.h"
#include "ovra_dose/weighted_meter.h"

namespace ovra::dose {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// IEC 61672-1, class 1 acceptance limits of the frequency weighting, per
// one-third-octave band from 31.5 Hz (n = -15, 1000 * 10^(n/10) Hz) to 20 kHz.
struct Limits {
    double nominal_hz;
    double plus_db;
    double minus_db;
};
constexpr std::array<Limits, 29> kClass1 = {{
    {31.5, 2.0, 2.0},   {40, 1.5, 1.5},     {50, 1.5, 1.5},      {63, 1.5, 1.5},      {80, 1.5, 1.5},
    {100, 1.5, 1.5},    {125, 1.5, 1.5},    {160, 1.5, 1.5},     {200, 1.5, 1.5},     {250, 1.4, 1.4},
    {315, 1.4, 1.4},    {400, 1.4, 1.4},    {500, 1.4, 1.4},     {630, 1.4, 1.4},     {800, 1.4, 1.4},
    {1000, 1.1, 1.1},   {1250, 1.4, 1.4},   {1600, 1.6, 1.6},    {2000, 1.6, 1.6},    {2500, 1.6, 1.6},
    {3150, 1.6, 1.6},   {4000, 1.6, 1.6},   {5000, 2.1, 2.1},    {6300, 2.1, 2.6},    {8000, 2.1, 3.1},
    {10000, 2.6, 3.6},  {12500, 3.0, 6.0},  {16000, 3.5, 17.0},  {20000, 4.0, kInf},
}};
constexpr int kFirstBand = -15;

double exact_hz(std::size_t band) { return 1000.0 * std::pow(10.0, (kFirstBand + static_cast<int>(band)) / 10.0); }

TEST(AWeighting, AnalogueResponseGivesTheStandardsFigures) {
    // The standard's A-weightings, to 0.1 dB, at the exact band frequencies.
    struct Figure {
        double nominal_hz;
        double db;
    };
    constexpr std::array<Figure, 10> figures = {{{31.5, -39.4}, {63, -26.2}, {125, -16.1}, {250, -8.6}, {500, -3.2},
                                                 {1000, 0.0}, {2000, 1.2}, {4000, 1.0}, {8000, -1.1}, {16000, -6.6}}};
    for (const Figure& f : figures) {
        std::size_t band = 0;
        while (kClass1[band].nominal_hz != f.nominal_hz) ++band;
        EXPECT_NEAR(a_weighting_db(exact_hz(band)), f.db, 0.05) << f.nominal_hz << " Hz";
    }
    EXPECT_NEAR(a_weighting_db(1000.0), 0.0, 1e-12);
}

TEST(AWeighting, RatesAreTheLibrarysTwelve) {
    const std::vector<int32_t> rates(supported_rates().begin(), supported_rates().end());
    EXPECT_EQ(rates, (std::vector<int32_t>{8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000}));
    EXPECT_FALSE(a_weighting_filter(44000).has_value());
    EXPECT_THROW(AWeightedMeter(44000), std::invalid_argument);
    EXPECT_THROW(AWeightedMeter(0), std::invalid_argument);
}

// The top of the band each rate is held to.
double top_of_band(int32_t rate) { return rate == 44100 || rate == 48000 ? 12500.0 : std::fmin(0.4 * rate, 20000.0); }

class AWeightingAtRate : public testing::TestWithParam<int32_t> {};

TEST_P(AWeightingAtRate, DesignIsWithinClassOneUpToTheTopOfItsBand) {
    const int32_t rate = GetParam();
    const auto filter = a_weighting_filter(rate);
    ASSERT_TRUE(filter.has_value());
    EXPECT_NEAR(filter->response_db(1000.0), 0.0, 1e-9);
    int bands = 0;
    for (std::size_t band = 0; band < kClass1.size(); ++band) {
        const double hz = exact_hz(band);
        if (hz > top_of_band(rate) * 1.001) break;
        const double error = filter->response_db(hz) - a_weighting_db(hz);
        EXPECT_LE(error, kClass1[band].plus_db) << rate << " Hz, band " << kClass1[band].nominal_hz;
        EXPECT_GE(error, -kClass1[band].minus_db) << rate << " Hz, band " << kClass1[band].nominal_hz;
        // What the design promises beyond the tolerances.
        EXPECT_LE(std::fabs(error), 0.3) << rate << " Hz, band " << kClass1[band].nominal_hz;
        ++bands;
    }
    EXPECT_GE(bands, 21) << "up to 3150 Hz at least, at 8 kHz";
}

// The meter runs the design: a sine's level per second is the design's
// response at its frequency, in both channels.
TEST_P(AWeightingAtRate, MeterReadsTheDesignsResponseForSines) {
    const int32_t rate = GetParam();
    const auto filter = a_weighting_filter(rate);
    ASSERT_TRUE(filter.has_value());
    std::size_t top = 0;
    while (top + 1 < kClass1.size() && exact_hz(top + 1) <= top_of_band(rate) * 1.001) ++top;
    for (const double hz : {exact_hz(0), 1000.0, exact_hz(top)}) {
        AWeightedMeter meter(rate);
        const auto frames = static_cast<std::size_t>(3 * rate);
        std::vector<int16_t> pcm(2 * frames);
        for (std::size_t i = 0; i < frames; ++i) {
            const double v = 16384.0 * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate);
            pcm[2 * i] = pcm[2 * i + 1] = static_cast<int16_t>(std::lround(v));
        }
        std::vector<SecondLevel> seconds;
        meter.process(pcm.data(), frames, 1.0, seconds);
        ASSERT_EQ(seconds.size(), 3u);
        // Half of full scale is -6.02 dBFS; the first second holds the filter's start.
        const double expected = 20.0 * std::log10(0.5) + filter->response_db(hz);
        EXPECT_NEAR(seconds[2].dbfs(), expected, 0.03) << rate << " Hz rate, " << hz << " Hz sine";
        EXPECT_EQ(seconds[2].frames, rate);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryRate, AWeightingAtRate,
                         testing::Values(8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000),
                         [](const testing::TestParamInfo<int32_t>& info) { return std::to_string(info.param); });

}  // namespace
}  // namespace ovra::dose
