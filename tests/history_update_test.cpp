// The update: where a score lands, how the cursors move, gaps, the hour
// roll-over with its wrap, the start-over path, and the dose of a score.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "api.h"
#include "history/history.h"
#include "support/dates.h"
#include "support/log_capture.h"

namespace {

using ovra::history::dose_of;
using ovra::api::history;

constexpr float kScore = 450.0f;           // an eighth of an hour's full score
constexpr uint32_t kDose = 268435456;      // its dose value, 2^31 / 8
constexpr uint32_t kMark = 7;              // what every slot holds before the call

const int64_t kT0 = utc(2026, 11, 31, 10, 0, 0);

class HistoryUpdate : public LibraryTest {
protected:
    EP_History h{};

    // A block in mid-life: cursors where asked, all slots kMark, bucket i = 1000 (i + 1).
    void prepare(int32_t slot_pos, int32_t hour_pos, int64_t last) {
        Ovra_EP_Reset(&h);
        for (auto& s : h.slot_energy) s = kMark;
        for (int i = 0; i < 23; ++i) h.hour_energy[i] = 1000 * (i + 1);
        h.slot_pos = slot_pos;
        h.hour_pos = hour_pos;
        h.last_time = date_time(last);
        captured_lines().clear();
    }

    bool logged(const std::string& text) const {
        for (const auto& l : captured_lines())
            if (l.text == text) return true;
        return false;
    }
};

// ---- Steps within reach -------------------------------------------------------------

struct StepCase {
    const char* name;
    int32_t slot_pos, seconds;
    int32_t end_slot_pos;
    int32_t score_slot;        // where the dose lands, -1: nowhere in the slots
    int32_t first_cleared, cleared;  // slots set to 0 by the gap
};

class Steps : public HistoryUpdate, public ::testing::WithParamInterface<StepCase> {};

TEST_P(Steps, MoveTheCursorAndPlaceTheScore) {
    const StepCase& c = GetParam();
    prepare(c.slot_pos, 4, kT0);
    const EP_DateTime now = date_time(kT0 + c.seconds);
    Ovra_EP_Hearing_History_update(kScore, &now, &h);

    EXPECT_EQ(h.slot_pos, c.end_slot_pos);
    EXPECT_EQ(h.hour_pos, 4);
    for (int32_t i = 0; i < 600; ++i) {
        uint32_t want = kMark;
        if (i >= c.first_cleared && i < c.first_cleared + c.cleared) want = 0;
        if (i == c.score_slot) want = kDose;
        ASSERT_EQ(h.slot_energy[i], want) << "slot " << i;
    }
    EXPECT_EQ(std::memcmp(&h.last_time, &now, sizeof now), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, Steps,
                         ::testing::Values(StepCase{"six", 10, 6, 11, 10, 0, 0},
                                           StepCase{"twelve", 10, 12, 11, 10, 0, 0},
                                           StepCase{"eighteen", 10, 18, 13, 12, 10, 2},
                                           StepCase{"thirteen_from_step_start", 10, 13, 11, 10, 0, 0},
                                           StepCase{"last_slot_of_hour", 598, 6, 599, 598, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HistoryUpdate, ThirteenSecondsApartCountByTheirSixSecondSteps) {
    prepare(10, 4, kT0 + 5);
    const EP_DateTime now = date_time(kT0 + 18);  // 10:00:05 -> 10:00:18 gives 18
    Ovra_EP_Hearing_History_update(kScore, &now, &h);
    EXPECT_EQ(h.slot_pos, 13);
    EXPECT_EQ(h.slot_energy[12], kDose);
}

// ---- Steps that close hours --------------------------------------------------------------

// A step that takes the cursor past the last slot closes the hour into bucket
// 4, and every slot takes a 600th of what that bucket held (5000 / 600 = 8).
// The score is never lost at the end of an hour: from slot 1 an hour later it
// goes into slot 0 of the new hour. The day is every bucket (1000 to 23000 but
// bucket 4, 271000 in all) and every slot.
struct RollOverCase {
    const char* name;
    int32_t slot_pos, seconds;
    int32_t end_slot_pos;
    int64_t closed;      // what bucket 4 holds after
    uint32_t slot0;      // slot 0 after; every other slot holds 8
    int64_t day;
};

class RollOver : public HistoryUpdate, public ::testing::WithParamInterface<RollOverCase> {};

TEST_P(RollOver, ClosesTheHourAndKeepsTheScore) {
    const RollOverCase& c = GetParam();
    prepare(c.slot_pos, 4, kT0);
    const EP_DateTime now = date_time(kT0 + c.seconds);
    Ovra_EP_Hearing_History_update(kScore, &now, &h);
    EXPECT_EQ(h.slot_pos, c.end_slot_pos);
    EXPECT_EQ(h.hour_pos, 5);
    EXPECT_EQ(h.hour_energy[4], c.closed);
    EXPECT_EQ(h.slot_energy[0], c.slot0);
    for (int i = 1; i < 600; ++i) ASSERT_EQ(h.slot_energy[i], 8u) << "slot " << i;
    EXPECT_EQ(h.energy_score, c.day);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RollOver,
    ::testing::Values(
        // the write to the last slot closes the hour: 599 slots of 7 and the score
        RollOverCase{"write_to_the_last_slot", 599, 6, 0, 599 * 7 + 268435456, 8, 271000 + 599 * 7 + 268435456 + 600 * 8},
        // an hour from slot 0: 599 slots cleared, the score in the last of them
        RollOverCase{"an_hour_from_slot_zero", 0, 3600, 0, 268435456, 8, 271000 + 268435456 + 600 * 8},
        // an hour from slot 1: slot 0 of the old hour closed, the score in slot 0 of the new
        RollOverCase{"an_hour_from_slot_one", 1, 3600, 1, 7, 268435456, 271000 + 7 + 268435456 + 599 * 8}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HistoryUpdate, ADayWithoutCallsClearsTheWholeWindow) {
    prepare(300, 4, kT0);
    const EP_DateTime now = date_time(kT0 + 86400);
    Ovra_EP_Hearing_History_update(kScore, &now, &h);
    EXPECT_FALSE(logged("ovra_ep_reset\n"));
    EXPECT_EQ(h.slot_pos, 300);
    EXPECT_EQ(h.hour_pos, 5);  // 24 roll-overs: round the ring once and one more
    EXPECT_EQ(history().normalization_switch, 1);
    EXPECT_EQ(h.slot_energy[299], kDose);
    int64_t total = 0;
    for (int64_t b : h.hour_energy) total += b;
    for (uint32_t s : h.slot_energy) total += s;
    // the score, and the remnant of the partial hour that closed 24 roll-overs ago
    EXPECT_EQ(total, int64_t{kDose} + 300 * (300 * kMark / 600));
}

// Every roll-over moves the hour cursor on, the wrap included, so the bucket
// reused is always the oldest one.
TEST_F(HistoryUpdate, TheTwentyFourthAndTwentyFifthRollOvers) {
    prepare(599, 23, kT0);
    EXPECT_EQ(history().normalization_switch, 0);
    EP_DateTime now = date_time(kT0 + 6);
    Ovra_EP_Hearing_History_update(0.0f, &now, &h);
    EXPECT_EQ(h.hour_pos, 1);
    EXPECT_EQ(history().normalization_switch, 1);
    EXPECT_EQ(h.hour_energy[0], int64_t{599} * kMark);
    for (uint32_t s : h.slot_energy) ASSERT_EQ(s, 1000u / 600);
    EXPECT_EQ(h.hour_energy[1], 2000);

    for (int k = 2; k <= 601; ++k) {
        now = date_time(kT0 + 6 * k);
        Ovra_EP_Hearing_History_update(0.0f, &now, &h);
    }
    EXPECT_EQ(h.hour_pos, 2);
    EXPECT_EQ(h.hour_energy[0], int64_t{599} * kMark);
    EXPECT_EQ(h.hour_energy[1], 0);
    for (uint32_t s : h.slot_energy) ASSERT_EQ(s, 2000u / 600);
}

TEST_F(HistoryUpdate, AFreshHistoryWrapsAfterTwentyThreeHours) {
    prepare(0, 0, kT0);
    for (auto& s : h.slot_energy) s = 0;
    for (auto& b : h.hour_energy) b = 0;
    for (int hour = 1; hour <= 23; ++hour) {
        const EP_DateTime now = date_time(kT0 + 3600 * hour);
        Ovra_EP_Hearing_History_update(0.0f, &now, &h);
        EXPECT_EQ(h.hour_pos, hour) << hour;
    }
    EXPECT_EQ(history().normalization_switch, 0);
    const EP_DateTime now = date_time(kT0 + 3600 * 24);
    Ovra_EP_Hearing_History_update(0.0f, &now, &h);
    EXPECT_EQ(h.hour_pos, 1);
    EXPECT_EQ(history().normalization_switch, 1);
}

// ---- Calls that change nothing ---------------------------------------------------------

TEST_F(HistoryUpdate, TheSameSixSecondStepChangesNothing) {
    prepare(10, 4, kT0);
    const EP_History before = h;
    const EP_DateTime now = date_time(kT0 + 5);
    Ovra_EP_Hearing_History_update(kScore, &now, &h);
    EXPECT_EQ(std::memcmp(&h, &before, sizeof h), 0);
    EXPECT_TRUE(logged("ovra_ep_hearing_history_update : time_diff6(=0) == 0\n"));
}

TEST_F(HistoryUpdate, ADisabledBlockChangesNothing) {
    prepare(10, 4, kT0);
    Ovra_EP_SetPar(&h, 0);
    const EP_History before = h;
    captured_lines().clear();
    const EP_DateTime now = date_time(kT0 + 6);
    Ovra_EP_Hearing_History_update(kScore, &now, &h);
    EXPECT_EQ(std::memcmp(&h, &before, sizeof h), 0);
    const std::vector<LogLine> expected = {{4, "jni_Ovra_EP_ver216c_150619", "ovra_ep_history_update\n"},
                                           {6, "jni_Ovra_EP_ver216c_150619", "ovra_ep_history_update 1\n"}};
    EXPECT_EQ(captured_lines(), expected);
}

// ---- Starting over ---------------------------------------------------------------------

struct StartOverCase {
    const char* name;
    int32_t slot_pos, hour_pos;
    int64_t last, now;
    bool score_kept;
};

class StartOver : public HistoryUpdate, public ::testing::WithParamInterface<StartOverCase> {};

TEST_P(StartOver, ResetsTheBlockThenFoldsTheCall) {
    const StartOverCase& c = GetParam();
    prepare(c.slot_pos, c.hour_pos, c.last);
    history().normalization_switch = 1;
    const EP_DateTime now = date_time(c.now);
    Ovra_EP_Hearing_History_update(kScore, &now, &h);
    EXPECT_TRUE(logged("ovra_ep_reset\n"));
    EXPECT_EQ(h.slot_pos, 1);
    EXPECT_EQ(h.hour_pos, 0);
    EXPECT_EQ(h.enable, 1);
    EXPECT_EQ(h.slot_energy[0], c.score_kept ? kDose : 0u);
    for (int i = 1; i < 600; ++i) ASSERT_EQ(h.slot_energy[i], 0u);
    for (int64_t b : h.hour_energy) ASSERT_EQ(b, 0);
    EXPECT_EQ(std::memcmp(&h.last_time, &now, sizeof now), 0);
    EXPECT_EQ(history().normalization_switch, 1);  // module state survives
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartOver,
    ::testing::Values(StartOverCase{"more_than_a_day", 10, 4, kT0, kT0 + 86406, true},
                      StartOverCase{"one_minute_back", 10, 4, kT0, kT0 - 60, false},
                      StartOverCase{"three_days_later", 10, 4, kT0, kT0 + 3 * 86400, true},
                      // the longest jump that keeps its score, the shortest that drops it, and
                      // the shortest step back
                      StartOverCase{"five_days_later", 10, 4, kT0, kT0 + 5 * 86400, true},
                      StartOverCase{"six_days_later", 10, 4, kT0, kT0 + 6 * 86400, false},
                      StartOverCase{"six_seconds_back", 10, 4, kT0, kT0 - 6, false},
                      StartOverCase{"back_across_the_year", 10, 4, utc(2027, 0, 1), utc(2026, 11, 31, 23), false},
                      StartOverCase{"negative_slot_cursor", -1, 4, kT0, kT0 + 6, true},
                      StartOverCase{"negative_hour_cursor", 10, INT32_MIN, kT0, kT0 + 6, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HistoryUpdate, TheFirstUpdateAfterAResetStartsOverAndDropsItsScore) {
    Ovra_EP_Reset(&h);
    const EP_DateTime now = date_time(kT0);
    Ovra_EP_Hearing_History_update(kScore, &now, &h);
    EXPECT_EQ(h.slot_pos, 1);
    EXPECT_EQ(h.slot_energy[0], 0u);
    EXPECT_EQ(h.energy_score, 0);
    EXPECT_EQ(std::memcmp(&h.last_time, &now, sizeof now), 0);
}

TEST_F(HistoryUpdate, CursorsBeyondTheirRangesRollOver) {
    prepare(5000, 99, kT0);
    const EP_DateTime now = date_time(kT0 + 6);
    Ovra_EP_Hearing_History_update(kScore, &now, &h);
    EXPECT_EQ(h.slot_pos, 0);
    EXPECT_EQ(h.hour_pos, 1);
    EXPECT_EQ(h.hour_energy[0], int64_t{600} * kMark);  // the score found no slot
}

// ---- Dose of a score -------------------------------------------------------------------

TEST(DoseOfAScore, ScalesDividesAndSaturates) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float score;
        uint32_t dose;
    } cases[] = {{0.0f, 0},          {450.0f, 268435456}, {3600.0f, 2147483648u}, {7200.0f, 4294967295u},
                 {1e30f, 4294967295u}, {inf, 4294967295u},  {-1.0f, 0},             {-inf, 0},
                 {nan, 0}};
    for (const auto& c : cases) EXPECT_EQ(dose_of(c.score), c.dose) << c.score;
}

}  // namespace
