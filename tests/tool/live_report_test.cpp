// The minute's summary that a listening host prints: the wall clock's
// seconds count, so the time without audio is silence, not left out.
#include <gtest/gtest.h>

#include <vector>

#include "output/live_report.h"

namespace {

using ovra::tool::SecondScore;

TEST(MinuteSummary, TimeWithoutAudioCountsAsSilence) {
    const std::vector<SecondScore> thirty_loud(30, SecondScore{0.0, 0.5f, 5.0f});
    const struct {
        double wall;
        double mean_square, score;
    } cases[] = {
        {30.0, 0.25, 5.0},   // audio all the time
        {60.0, 0.125, 2.5},  // half the minute without audio
        {0.0, 0.25, 5.0},    // a clock that did not move: the seconds metered stand
    };
    for (const auto& c : cases) {
        const auto m = ovra::tool::summarize_minute(0, c.wall, thirty_loud);
        EXPECT_DOUBLE_EQ(m.mean_square, c.mean_square) << c.wall;
        EXPECT_DOUBLE_EQ(m.score_per_second, c.score) << c.wall;
    }
    EXPECT_EQ(ovra::tool::summarize_minute(0, 60.0, {}).mean_square, 0.0);
}

}  // namespace
