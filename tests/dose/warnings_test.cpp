// The warnings: the steps of the seven-day dose with their hysteresis, and
// the momentary one above RS2, once in 20 hours per device.
#include <gtest/gtest.h>

#include <array>
#include <stdexcept>

#include "ovra_dose/warnings.h"

namespace ovra::dose {
namespace {

TEST(DoseSteps, OneWarningPerStepWhileTheDoseHovers) {
    struct Update {
        double percent;
        int32_t warns;  // the step warned, 0 for none
    };
    // A dose that climbs, hovers at 100 % and 200 %, falls back and climbs again.
    const std::array<Update, 21> updates = {{
        {50.0, 0},  {99.9, 0},  {100.0, 1}, {100.4, 0}, {99.99, 0}, {100.2, 0}, {60.0, 0},  // hovering at 100 %
        {150.0, 0}, {199.9, 0}, {200.0, 2}, {210.0, 0}, {190.0, 0}, {200.1, 0},            // hovering at 200 %
        {100.5, 0}, {99.0, 0},                                                           // below the step before 200 %
        {150.0, 0}, {200.0, 2},                                                          // up again: 200 % again
        {310.0, 3},                                                                      // the next step
        {49.0, 0},                                                                       // below half of the first
        {99.0, 0},  {100.0, 1},                                                          // the first step again
    }};
    Warnings w;
    for (std::size_t i = 0; i < updates.size(); ++i) {
        const auto e = w.on_dose(updates[i].percent);
        if (updates[i].warns == 0) {
            EXPECT_FALSE(e.has_value()) << "update " << i << " at " << updates[i].percent << " %";
        } else {
            ASSERT_TRUE(e.has_value()) << "update " << i << " at " << updates[i].percent << " %";
            EXPECT_EQ(e->step, updates[i].warns) << "update " << i;
            EXPECT_DOUBLE_EQ(e->percent, updates[i].percent);
        }
    }
}

TEST(DoseSteps, AJumpOverStepsWarnsOnceForTheHighest) {
    Warnings w;
    const auto e = w.on_dose(350.0);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->step, 3);
    EXPECT_FALSE(w.on_dose(399.0).has_value());
    EXPECT_EQ(w.warned_step(), 3);
}

TEST(DoseSteps, RestoredStateDoesNotWarnAgain) {
    Warnings w;
    w.restore_warned_step(2);
    EXPECT_FALSE(w.on_dose(250.0).has_value()) << "a listener started again at 250 % said 200 % before";
    EXPECT_FALSE(w.on_dose(99.0).has_value());
    const auto e = w.on_dose(200.0);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->step, 2);
}

// 20 hours are 72000 s.
TEST(LoudSeconds, AboveRs2OnceInTwentyHoursPerDevice) {
    constexpr int64_t t0 = 1'800'000'000;
    Warnings w;  // RS2 100 dBA
    EXPECT_FALSE(w.on_second("usb", t0, 100.0).has_value()) << "at RS2 is not above it";
    const auto first = w.on_second("usb", t0 + 1, 100.1);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->device, "usb");
    EXPECT_EQ(first->at, t0 + 1);
    EXPECT_DOUBLE_EQ(first->dba, 100.1);
    EXPECT_DOUBLE_EQ(first->limit_dba, 100.0);
    EXPECT_FALSE(w.on_second("usb", t0 + 2, 104.0).has_value());
    EXPECT_FALSE(w.on_second("usb", t0 + 1 + 71999, 104.0).has_value()) << "a second short of 20 h";
    EXPECT_TRUE(w.on_second("bt-headset", t0 + 3, 101.0).has_value()) << "another device has its own 20 h";
    EXPECT_FALSE(w.on_second("usb", t0 - 3600, 104.0).has_value()) << "a clock set back is within the 20 h";
    EXPECT_TRUE(w.on_second("usb", t0 + 1 + 72000, 101.0).has_value()) << "20 h later";
    EXPECT_EQ(w.last_loud_warning("usb"), t0 + 1 + 72000);
    EXPECT_FALSE(w.last_loud_warning("hdmi").has_value());
}

TEST(LoudSeconds, Rs2IsSettableFrom80To100) {
    EXPECT_THROW(Warnings(79.9), std::invalid_argument);
    EXPECT_THROW(Warnings(100.1), std::invalid_argument);
    Warnings low(80.0);
    EXPECT_TRUE(low.on_second("usb", 0, 80.5).has_value());
    Warnings w(85.0);
    w.restore_loud_warning("usb", 1000);
    EXPECT_FALSE(w.on_second("usb", 2000, 90.0).has_value()) << "restored from a run before";
    EXPECT_TRUE(w.on_second("usb", 1000 + 72000, 90.0).has_value());
}

}  // namespace
}  // namespace ovra::dose
