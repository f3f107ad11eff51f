// The minute's summary that a listening host prints: the wall clock's
// seconds count, so the time without audio is silence, not left out.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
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

// The minute line says the span it covers and lines up, silent or not.
TEST(MinuteLine, SaysItsSpanAndLinesUp) {
    EP_History day{};
    day.percent = 7;
    const struct {
        double seconds, mean_square, score;
        const char* line;
    } cases[] = {
        {60.0, 0.01, 0.078125, "00:00  last minute   -20.0 dBFS weighted  score 0.0781 a second  day   7%  level low\n"},
        {60.0, 0.0, 0.0, "00:00  last minute  silence              score 0.0000 a second  day   7%  level low\n"},
        {23.2, 0.01, 0.0, "00:00  last 23 s     -20.0 dBFS weighted  score 0.0000 a second  day   7%  level low\n"},
    };
    for (const auto& c : cases) {
        char* text = nullptr;
        std::size_t size = 0;
        std::FILE* out = open_memstream(&text, &size);
        ovra::tool::print_minute(out, false, ovra::tool::MinuteSummary{0, c.seconds, c.mean_square, c.score}, day);
        std::fclose(out);
        EXPECT_EQ(std::string(text, size), c.line);
        std::free(text);
    }
}

}  // namespace
