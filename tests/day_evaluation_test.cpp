// The day evaluation: capped day score, total, normalisation after a wrap, the
// level's hysteresis, the percentage and the before-score.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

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

// The day score sums the buckets, then the slots, and stops after the first
// term that takes it past one dose; a sum at exactly one dose goes on. The
// slot pass always adds slot 0. Every term not listed is 0; the cursors stand
// at hour 7, slot 123 (minute 12).
struct CappedCase {
    const char* name;
    std::vector<int64_t> buckets;
    std::vector<uint32_t> slots;
    int64_t score, total;
    int32_t percent;
};

std::vector<uint32_t> ramp(uint32_t first) {
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i < 600; ++i) v.push_back(first + i);
    return v;
}

class CappedSum : public DayEvaluation, public ::testing::WithParamInterface<CappedCase> {};

TEST_P(CappedSum, StopsAfterTheTermThatPassesTheDose) {
    const CappedCase& c = GetParam();
    std::copy(c.buckets.begin(), c.buckets.end(), h.hour_energy);
    std::copy(c.slots.begin(), c.slots.end(), h.slot_energy);
    h.hour_pos = 7;
    h.slot_pos = 123;
    evaluate_day(history(), h, 42);
    EXPECT_EQ(history().m_Score, c.score);
    EXPECT_EQ(h.energy_score, c.score);
    EXPECT_EQ(history().m_Total, c.total);
    EXPECT_EQ(h.percent, c.percent);
    EXPECT_EQ(captured_texts().back(), "ovra_ep_percent1 " + std::to_string(c.percent) + "   7: 12\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CappedSum,
    ::testing::Values(
        // past the dose at bucket 4: buckets 0..4 and slot 0 (1000); the total has all
        CappedCase{"passes_in_bucket_4", std::vector<int64_t>(23, 500000000), ramp(1000), 5 * int64_t{500000000} + 1000,
                   23 * int64_t{500000000} + 600 * 1000 + 599 * 600 / 2, 116},
        CappedCase{"one_dose_in_the_buckets_then_more", {kFull, 5}, {3, 11}, kFull + 5 + 3, kFull + 19, 100},
        CappedCase{"one_dose_in_the_slots_then_more", {}, {uint32_t{kFull}, 5, 7}, kFull + 5, kFull + 12, 100},
        CappedCase{"under_one_dose", std::vector<int64_t>(23, 1000), std::vector<uint32_t>(600, 2), 24200, 24200, 0}),
    [](const auto& info) { return std::string(info.param.name); });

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

// After a wrap, a day above one dose is divided by its ratio to the dose,
// every term truncated. Days of exactly two and three doses, so that the
// quotients are worked out by hand: the terms a multiple of the ratio divide
// exactly, the others lose their remainder.
struct NormalisationCase {
    const char* name;
    int64_t (*bucket)(int);  // before, and after
    uint32_t (*slot)(int);
    int64_t (*bucket_after)(int);
    uint32_t (*slot_after)(int);
    int64_t total;        // the day before: two or three doses
    const char* ratio;    // as the log line prints it
    int64_t score_after;  // the sum of the terms after, under one dose
    int32_t percent;
};

const NormalisationCase kNormalisations[] = {
    // bucket 0 and slots of 1000 + 13 i: the odd slots (every odd i) lose a half
    {"two_doses", [](int i) -> int64_t { return i == 0 ? 4292031194 : 0; },
     [](int i) -> uint32_t { return 1000 + 13 * static_cast<uint32_t>(i); },
     [](int i) -> int64_t { return i == 0 ? 2146015597 : 0; },
     [](int i) -> uint32_t { return (1000 + 13 * static_cast<uint32_t>(i)) / 2; }, 2 * kFull, "2.000000",
     2146015597 + (2936100 - 300) / 2, 99},
    // buckets of 3 (93000000 + i); slots of 42417 (a multiple of 3) but the last 18 (42416)
    {"three_doses", [](int i) -> int64_t { return 3 * (93000000 + int64_t{i}); },
     [](int i) -> uint32_t { return i < 582 ? 42417 : 42416; },
     [](int i) -> int64_t { return 93000000 + int64_t{i}; }, [](int i) -> uint32_t { return i < 582 ? 14139 : 14138; },
     3 * kFull, "3.000000", 23 * int64_t{93000000} + 22 * 23 / 2 + 582 * 14139 + 18 * 14138, 99},
};

class Normalisation : public DayEvaluation, public ::testing::WithParamInterface<NormalisationCase> {};

TEST_P(Normalisation, ScalesADayAboveTheDoseDownToOneDose) {
    const NormalisationCase& c = GetParam();
    for (int i = 0; i < 23; ++i) h.hour_energy[i] = c.bucket(i);
    for (int i = 0; i < 600; ++i) h.slot_energy[i] = c.slot(i);
    history().normalization_switch = 1;
    evaluate_day(history(), h, 6);

    EXPECT_EQ(history().normalization_switch, 0);
    EXPECT_EQ(history().m_Total, c.total);  // as before the rescaling
    for (int i = 0; i < 23; ++i) EXPECT_EQ(h.hour_energy[i], c.bucket_after(i)) << "bucket " << i;
    for (int i = 0; i < 600; ++i) ASSERT_EQ(h.slot_energy[i], c.slot_after(i)) << "slot " << i;
    EXPECT_EQ(history().m_Score, c.score_after);
    EXPECT_EQ(h.energy_score, c.score_after);
    EXPECT_EQ(h.percent, c.percent);
    EXPECT_EQ(captured_texts()[0], std::string("ovra_ep_hearing_history_update : ratio = ") + c.ratio + "\n");
    EXPECT_EQ(captured_texts()[1],
              std::string("ovra_ep_hearing_history_update : normalization_switch == 1 && ratio = ") + c.ratio + "\n");
}

INSTANTIATE_TEST_SUITE_P(Days, Normalisation, ::testing::ValuesIn(kNormalisations),
                         [](const auto& info) { return std::string(info.param.name); });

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
