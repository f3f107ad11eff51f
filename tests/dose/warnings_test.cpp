// The warnings: the steps of the seven-day dose with their hysteresis, and
// every second above RS2 with the notices it is due.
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

// Every second above RS2 is handed out; a notice is due at the first, again
// 20 hours (72000 s) later, at once for a second 6 dB louder than the last
// notice's, and each device has its own. 20 hours are 72000 s.
TEST(LoudSeconds, EverySecondAboveRs2AndWhenANoticeIsDue) {
    constexpr int64_t t0 = 1'800'000'000;
    struct Second {
        const char* device;
        int64_t at;
        double dba;
        int loud;  // 0: not handed out, 1: handed out, 2: with a notice due
        const char* why;
    };
    const std::array<Second, 11> seconds = {{
        {"usb", t0, 100.0, 0, "at RS2 is not above it"},
        {"usb", t0 + 1, 100.1, 2, "the first"},
        {"usb", t0 + 2, 104.0, 1, "louder, but by less than 6 dB"},
        {"usb", t0 + 3, 106.0, 1, "5.9 dB louder"},
        {"usb", t0 + 4, 106.1, 2, "6 dB louder than the last notice"},
        {"usb", t0 + 5, 111.0, 1, "4.9 dB over the last notice"},
        {"bt-headset", t0 + 6, 101.0, 2, "another device has its own"},
        {"usb", t0 - 3600, 104.0, 1, "a clock set back is within the 20 h"},
        {"usb", t0 + 4 + 71999, 104.0, 1, "a second short of 20 h"},
        {"usb", t0 + 4 + 72000, 100.5, 2, "20 h after the last notice"},
        {"usb", t0 + 4 + 72001, 106.4, 1, "6 dB over a notice before the last does not count"},
    }};
    Warnings w;  // RS2 100 dBA
    for (const Second& s : seconds) {
        SCOPED_TRACE(s.why);
        const auto loud = w.on_second(s.device, s.at, s.dba);
        ASSERT_EQ(loud.has_value(), s.loud > 0);
        if (!loud) continue;
        EXPECT_EQ(loud->notify, s.loud == 2);
        EXPECT_EQ(loud->device, s.device);
        EXPECT_EQ(loud->at, s.at);
        EXPECT_DOUBLE_EQ(loud->dba, s.dba);
        EXPECT_DOUBLE_EQ(loud->limit_dba, 100.0);
    }
    const auto last = w.last_loud_notice("usb");
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->at, t0 + 4 + 72000);
    EXPECT_DOUBLE_EQ(last->dba, 100.5);
    EXPECT_FALSE(w.last_loud_notice("hdmi").has_value());
}

// A limit lowered since the last notice (a run with a lower RS2) is due one at once.
TEST(LoudSeconds, ALowerLimitIsDueANoticeAtOnce) {
    Warnings before(90.0);
    const auto first = before.on_second("usb", 1000, 95.0);
    ASSERT_TRUE(first && first->notify);
    Warnings same(90.0);
    same.restore_loud_notice("usb", *before.last_loud_notice("usb"));
    EXPECT_FALSE(same.on_second("usb", 1010, 95.0)->notify);
    Warnings lower(85.0);
    lower.restore_loud_notice("usb", *before.last_loud_notice("usb"));
    EXPECT_TRUE(lower.on_second("usb", 1010, 95.0)->notify);
    EXPECT_FALSE(lower.on_second("usb", 1011, 95.0)->notify) << "said once at the new limit";
}

TEST(LoudSeconds, Rs2IsSettableFrom80To100) {
    EXPECT_THROW(Warnings(79.9), std::invalid_argument);
    EXPECT_THROW(Warnings(100.1), std::invalid_argument);
    Warnings low(80.0);
    EXPECT_TRUE(low.on_second("usb", 0, 80.5)->notify);
    Warnings w(85.0);
    w.restore_loud_notice("usb", {1000, 90.0, 85.0});
    EXPECT_FALSE(w.on_second("usb", 2000, 90.0)->notify) << "restored from a run before";
    EXPECT_TRUE(w.on_second("usb", 1000 + 72000, 90.0)->notify);
}

}  // namespace
}  // namespace ovra::dose
