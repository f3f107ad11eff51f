// The day evaluation: capped day score, total, normalisation after a wrap, the
// level's hysteresis, the percentage and the before-score.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "api.h"
#include "history/history.h"
#include "support/log_capture.h"

namespace {

using ovra::history::evaluate_day;
using ovra::api::history;
using ovra::history::next_level;

constexpr int64_t kFull = 2147483647;

class DayEvaluation : public LibraryTest {
protected:
    EP_History h{};
    void SetUp() override {
        LibraryTest::SetUp();
        std::memset(&h, 0, sizeof h);
        h.enable = 1;
    }
};

// ---- Level ----------------------------------------------------------------------------

struct LevelCase {
    int32_t from;
    int64_t score;
    int32_t to;
};

class Level : public ::testing::TestWithParam<LevelCase> {};

TEST_P(Level, MovesWithHysteresis) {
    EXPECT_EQ(next_level(GetParam().from, GetParam().score), GetParam().to)
        << GetParam().from << " " << GetParam().score;
}

INSTANTIATE_TEST_SUITE_P(
    Thresholds, Level,
    ::testing::Values(LevelCase{0, 0, 0}, LevelCase{0, 0x40000000, 0}, LevelCase{0, 0x40000001, 1},
                      LevelCase{0, 0x66666667, 1}, LevelCase{0, int64_t{1} << 40, 1},
                      LevelCase{1, 0x66666666, 1}, LevelCase{1, 0x66666667, 2}, LevelCase{1, 0x33333331, 0},
                      LevelCase{1, 0x33333332, 1}, LevelCase{1, 0x40000001, 1}, LevelCase{2, 0x59999998, 1},
                      LevelCase{2, 0x59999999, 2}, LevelCase{2, 0x33333331, 0}, LevelCase{2, 0x33333332, 1},
                      LevelCase{2, 0x66666667, 2}, LevelCase{7, 0x59999999, 7}, LevelCase{-1, 0x40000000, 1},
                      LevelCase{-1, 0, 0}),
    [](const auto& info) {
        const LevelCase& c = info.param;
        return "from_" + std::string(c.from < 0 ? "minus" : "") + std::to_string(c.from < 0 ? -c.from : c.from) +
               "_score_" + std::to_string(c.score) + "_to_" + std::to_string(c.to);
    });

TEST_F(DayEvaluation, FarAboveTheDoseTheLevelClimbsOneStepAtATime) {
    h.hour_energy[0] = 2 * kFull;
    evaluate_day(history(), h, 6);
    EXPECT_EQ(h.state, 1);
    evaluate_day(history(), h, 6);
    EXPECT_EQ(h.state, 2);
    std::memset(&h.hour_energy, 0, sizeof h.hour_energy);
    evaluate_day(history(), h, 6);
    EXPECT_EQ(h.state, 0);
}

// ---- Day score, total, percentage ----------------------------------------------------------

TEST_F(DayEvaluation, AnEmptyHistory) {
    h.state = 1;
    evaluate_day(history(), h, 6);
    EXPECT_EQ(h.state, 0);
    EXPECT_EQ(h.percent, 0);
    EXPECT_EQ(h.energy_score, 0);
    const std::vector<std::string> expected = {
        "ovra_ep_hearing_history_update : ratio = 0.000000\n",
        "ovra_ep_diff6 6\n",
        "ovra_ep_score 0\n",
        "ovra_ep_before_score 0\n",
        "ovra_ep_diff_score 0\n",
        "ovra_ep_percent1 0   0:  0\n",
    };
    EXPECT_EQ(captured_texts(), expected);
    for (const auto& l : captured_lines()) EXPECT_EQ(l.priority, 4);
}

TEST_F(DayEvaluation, TheCappedSumStopsAfterTheTermThatPassesTheDose) {
    for (int i = 0; i < 23; ++i) h.hour_energy[i] = 500000000;  // passes at bucket 4
    for (int i = 0; i < 600; ++i) h.slot_energy[i] = 1000 + i;
    h.hour_pos = 7;
    h.slot_pos = 123;
    evaluate_day(history(), h, 42);
    const int64_t capped = 5 * int64_t{500000000} + 1000;  // buckets 0..4 and slot 0
    EXPECT_EQ(history().m_Score, capped);
    EXPECT_EQ(h.energy_score, capped);
    int64_t total = 23 * int64_t{500000000};
    for (int i = 0; i < 600; ++i) total += 1000 + i;
    EXPECT_EQ(history().m_Total, total);
    EXPECT_EQ(h.percent, static_cast<int32_t>(capped * 100 / kFull));
    EXPECT_EQ(captured_texts().back(), "ovra_ep_percent1 116   7: 12\n");
}

TEST_F(DayEvaluation, PercentAtTheDoseAndAtItsCap) {
    const struct {
        int64_t bucket0;
        int32_t percent;
    } cases[] = {{kFull, 100},
                 {kFull - 1, 99},
                 {kFull * 10, 1000},
                 {kFull * 10 + kFull / 5, 1000},
                 {kFull * 3, 300},
                 // Damaged blocks: scores no update produces stay within 0..1000.
                 {71776119061217280, 1000},
                 {INT64_MAX, 1000},
                 {-1, 0},
                 {INT64_MIN, 0}};
    for (const auto& c : cases) {
        h.hour_energy[0] = c.bucket0;
        evaluate_day(history(), h, 6);
        EXPECT_EQ(h.percent, c.percent) << c.bucket0;
    }
}

// ---- Normalisation -------------------------------------------------------------------------

TEST_F(DayEvaluation, AfterAWrapADayAboveTheDoseIsScaledDownToOneDose) {
    for (int i = 0; i < 23; ++i) h.hour_energy[i] = 280000000 + 7 * i;
    for (int i = 0; i < 600; ++i) h.slot_energy[i] = 100000 + 13 * i;
    const EP_History before = h;
    int64_t total = 0;
    for (int64_t b : h.hour_energy) total += b;
    for (uint32_t s : h.slot_energy) total += s;
    const double ratio = static_cast<double>(total) / 2147483647.0;
    ASSERT_GT(ratio, 1.0);

    history().normalization_switch = 1;
    evaluate_day(history(), h, 6);

    EXPECT_EQ(history().normalization_switch, 0);
    EXPECT_EQ(history().m_Total, total);  // as before the rescaling
    int64_t new_total = 0;
    for (int i = 0; i < 23; ++i) {
        EXPECT_EQ(h.hour_energy[i], static_cast<int64_t>(static_cast<double>(before.hour_energy[i]) / ratio));
        new_total += h.hour_energy[i];
    }
    for (int i = 0; i < 600; ++i) {
        ASSERT_EQ(h.slot_energy[i], static_cast<uint32_t>(static_cast<double>(before.slot_energy[i]) / ratio));
        new_total += h.slot_energy[i];
    }
    EXPECT_LE(new_total, kFull);
    EXPECT_GT(new_total, kFull - 623);
    EXPECT_EQ(history().m_Score, new_total);
    EXPECT_TRUE(h.percent == 99 || h.percent == 100) << h.percent;
    char line[128];
    std::snprintf(line, sizeof line, "ovra_ep_hearing_history_update : normalization_switch == 1 && ratio = %lf\n",
                  ratio);
    EXPECT_EQ(captured_texts()[1], line);
}

TEST_F(DayEvaluation, NoNormalisationAtARatioOfExactlyOneOrWithoutAWrap) {
    h.hour_energy[3] = kFull;
    history().normalization_switch = 1;
    evaluate_day(history(), h, 6);
    EXPECT_EQ(history().normalization_switch, 1);
    EXPECT_EQ(h.hour_energy[3], kFull);

    h.hour_energy[3] = 3 * kFull;
    history().normalization_switch = 0;
    evaluate_day(history(), h, 6);
    EXPECT_EQ(h.hour_energy[3], 3 * kFull);
}

// ---- Before-score -----------------------------------------------------------------------------

TEST_F(DayEvaluation, TheBeforeScoreOutlivesAReset) {
    h.hour_energy[0] = 123456789;
    evaluate_day(history(), h, 6);
    Ovra_EP_Reset(&h);
    captured_lines().clear();
    evaluate_day(history(), h, 6);
    const auto texts = captured_texts();
    EXPECT_EQ(texts[2], "ovra_ep_score 0\n");
    EXPECT_EQ(texts[3], "ovra_ep_before_score 123456789\n");
    EXPECT_EQ(texts[4], "ovra_ep_diff_score -123456789\n");
}

}  // namespace
