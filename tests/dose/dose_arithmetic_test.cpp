// The dose's arithmetic: the allowance in time at its reference level and at
// the levels the 3 dB rule trades for it, and a second's dose both ways.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>

#include "ovra_dose/dose.h"

namespace ovra::dose {
namespace {

// The dose of `seconds` seconds at `dba`, summed second by second as the
// store sums them, in percent.
double percent_of(double dba, int64_t seconds) {
    double energy = 0;
    for (int64_t i = 0; i < seconds; ++i) energy += energy_of_second_pa2s(dba);
    return 100.0 * dose_fraction(energy);
}

TEST(DoseArithmetic, TimesAtLevels) {
    struct Case {
        const char* what;
        double dba;
        int64_t seconds;
        double percent;
        double within;
    };
    const std::array<Case, 5> cases = {{
        {"40 h at 80 dBA", 80.0, 40 * 3600, 100.0, 0.01},
        // 3 dB is a factor 10^0.3 = 1.995, not 2: the standard's "halves the
        // time" is this rounding.
        {"20 h at 83 dBA", 83.0, 20 * 3600, 50.0 * std::pow(10.0, 0.3), 0.01},
        {"20 h at 80 + 10 log10(2) dBA", 80.0 + 10.0 * std::log10(2.0), 20 * 3600, 100.0, 0.01},
        {"288 s at 107 dBA", 107.0, 288, 100.24, 0.01},
        {"one second at 80 dBA", 80.0, 1, 100.0 / 144000.0, 1e-12},
    }};
    for (const Case& c : cases) EXPECT_NEAR(percent_of(c.dba, c.seconds), c.percent, c.within) << c.what;
    EXPECT_NEAR(percent_of(83.0, 20 * 3600), 100.0, 0.25) << "20 h at 83 dBA is a full dose, as far as 3 dB is a doubling";
    EXPECT_GE(percent_of(107.0, 288), 100.0) << "288 s at 107 dBA is at least a full dose";
}

TEST(DoseArithmetic, SecondsDoseIsItsEnergysShare) {
    for (const double dba : {40.0, 80.0, 94.0, 100.0, 115.0}) {
        EXPECT_NEAR(dose_of_second(dba) / dose_fraction(energy_of_second_pa2s(dba)), 1.0, 1e-12) << dba << " dBA";
    }
    EXPECT_NEAR(energy_of_second_pa2s(80.0), 0.04, 1e-15) << "80 dBA is 0.04 Pa^2";
    EXPECT_EQ(kWeekSeconds, 604800);
    EXPECT_DOUBLE_EQ(kAllowancePa2s, 5760.0);
}

}  // namespace
}  // namespace ovra::dose
