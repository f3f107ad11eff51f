// The time step between two date-times: the cascade's values forward, the
// codes that stop it, and steps back in time.
#include <gtest/gtest.h>

#include <climits>

#include "history/time_step.h"
#include "support/dates.h"
#include "support/log_capture.h"

namespace {

using ovra::history::time_step;

struct StepCase {
    EP_DateTime last, now;
    int32_t diff;
};

class TimeStep : public LibraryTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(TimeStep, MeasuresSixSecondSteps) {
    const StepCase& c = GetParam();
    EXPECT_EQ(time_step(c.now, c.last), c.diff);
    const std::vector<LogLine> expected = {
        {4, "jni_Ovra_EP_ver216c_150619", "ovra_ep_history_update diff " + std::to_string(c.diff) + "\n"}};
    EXPECT_EQ(captured_lines(), expected);
}

const auto dt = [](int y, int mon, int d, int h = 0, int mi = 0, int s = 0) { return date_time(y, mon - 1, d, h, mi, s); };

INSTANTIATE_TEST_SUITE_P(
    Forward, TimeStep,
    ::testing::Values(StepCase{dt(2015, 12, 31, 23, 59, 59), dt(2016, 1, 1, 0, 0, 5), 6},
                      StepCase{dt(2015, 6, 19, 10, 20, 31), dt(2015, 6, 19, 10, 20, 35), 0},
                      StepCase{dt(2015, 6, 19, 10, 20, 35), dt(2015, 6, 19, 10, 20, 36), 6},
                      StepCase{dt(2015, 6, 19, 10, 0, 59), dt(2015, 6, 19, 10, 1, 0), 6},
                      StepCase{dt(2016, 2, 29, 23, 59, 58), dt(2016, 3, 1, 0, 0, 3), 6},
                      StepCase{dt(2015, 2, 28, 23, 59, 58), dt(2015, 3, 1, 0, 0, 3), 6},
                      StepCase{dt(2016, 2, 28), dt(2016, 3, 1), 172800},
                      StepCase{dt(2000, 2, 28), dt(2000, 3, 1), 172800},
                      StepCase{dt(1900, 2, 28), dt(1900, 3, 1), 86400},
                      StepCase{dt(2015, 1, 31, 12), dt(2015, 2, 1, 12), 86400},
                      StepCase{dt(2015, 6, 19, 10), dt(2015, 6, 20, 10, 0, 6), 86406},
                      StepCase{dt(2015, 6, 19), dt(2015, 6, 21, 23, 59, 54), 259194},
                      StepCase{dt(2015, 6, 19, 23, 59), dt(2015, 6, 22), -3},
                      StepCase{dt(2015, 6, 19, 10), dt(2015, 6, 24, 10), -5},
                      StepCase{dt(2015, 6, 19, 10), dt(2015, 6, 25, 10), -6},
                      StepCase{dt(2015, 12, 29, 10), dt(2016, 1, 3, 10), -5},  // across the year
                      StepCase{dt(2015, 6, 30), dt(2015, 8, 1), -2},
                      StepCase{dt(2015, 6, 15), dt(2016, 7, 15), -13},
                      StepCase{dt(2015, 12, 31), dt(2017, 1, 1), -2},
                      StepCase{dt(2015, 6, 19, 10), dt(2020, 6, 19, 10), -5},
                      StepCase{EP_DateTime{}, dt(2015, 6, 19, 10), -2015}));

INSTANTIATE_TEST_SUITE_P(
    Backward, TimeStep,
    ::testing::Values(StepCase{dt(2015, 6, 19, 10, 1, 0), dt(2015, 6, 19, 10, 0, 0), -60},
                      StepCase{dt(2015, 6, 19, 10, 0, 6), dt(2015, 6, 19, 10, 0, 0), -6},
                      StepCase{dt(2015, 6, 19, 10, 0, 4), dt(2015, 6, 19, 10, 0, 1), 0},
                      // across the start of a month or a year: never elapsed time
                      StepCase{dt(2015, 1, 1), dt(2014, 12, 31, 23), -3600},
                      StepCase{dt(2016, 4, 1), dt(2016, 3, 30), -172800},
                      StepCase{dt(2015, 4, 1), dt(2015, 3, 30), -172800},
                      StepCase{dt(2015, 3, 1), dt(2015, 2, 28, 23, 59, 54), -6},
                      StepCase{dt(2015, 8, 1), dt(2015, 6, 1), -2},
                      StepCase{dt(2017, 1, 1), dt(2015, 1, 1), -2}));

// The length of every month, by the step from its last day to the next
// month's first: one day when the length is right.
TEST(TimeStepMonths, EveryMonthHasItsLength) {
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};  // 2015
    for (int month = 1; month <= 12; ++month) {
        const EP_DateTime last_day = dt(2015, month, kDays[month - 1], 12);
        const EP_DateTime next = month == 12 ? dt(2016, 1, 1, 12) : dt(2015, month + 1, 1, 12);
        EXPECT_EQ(time_step(next, last_day), 86400) << "month " << month;
    }
}

// Fields anywhere in their 16-bit range: no overflow, no read beyond the
// month table, and a far step back stays negative.
TEST(TimeStepRange, ExtremeFieldsGiveADefinedResult) {
    const EP_DateTime lo = {INT16_MIN, INT16_MIN, INT16_MIN, INT16_MIN, INT16_MIN, INT16_MIN};
    const EP_DateTime hi = {INT16_MAX, INT16_MAX, INT16_MAX, INT16_MAX, INT16_MAX, INT16_MAX};
    EXPECT_EQ(time_step(hi, lo), -65535);
    EXPECT_LT(time_step(lo, hi), 0);
    // the same year and month, days far apart in either direction
    EXPECT_LT(time_step(date_time(2015, 5, -32768), date_time(2015, 5, 32767)), 0);
    EXPECT_EQ(time_step(date_time(2015, 5, 32767), date_time(2015, 5, -32768)), -65535);
    // a month outside 0..11 in the new date-time
    const int32_t d = time_step(date_time(2015, 40, 1), date_time(2015, 39, 31));
    EXPECT_EQ(d, 86400);  // measured with a month of 31 days
    EXPECT_EQ(time_step(date_time(2015, -3, 1), date_time(2015, -4, 30)), 2 * 86400);
}

}  // namespace
