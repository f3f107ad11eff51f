// 31 simulated days of a host's life, deterministic from a seed: playback
// sessions of random length and loudness on both devices, updates every six
// seconds while playing and at irregular times when idle, midnights, month
// ends, a leap day, the clock set back an hour and a jump of days. After every
// call the block's fences, cursors and percentage are checked, and a shadow
// ledger of every dose folded, hour by hour, says what the day must hold.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "api.h"
#include "history/history.h"
#include "ovra_ep.h"
#include "support/dates.h"
#include "support/guarded_memory.h"
#include "support/log_capture.h"

namespace {

constexpr int kRate = 8000;
constexpr double kFullDose = 2147483647.0;

// What a fold does, worked out from the calendar alone: the seconds between
// the starts of the six-second steps of the latest update that reached the
// fold and of this one, and the calendar days between their dates.
enum class Fold { Ignored, Steps, StartOverKept, StartOverDropped };

Fold fold_by_calendar(int64_t last, int64_t now, int32_t& seconds) {
    const auto floor_div = [](int64_t a, int64_t b) { return a / b - (a % b < 0 ? 1 : 0); };
    seconds = static_cast<int32_t>(6 * (floor_div(now, 6) - floor_div(last, 6)));
    const int64_t days = floor_div(now, 86400) - floor_div(last, 86400);
    if (seconds == 0) return Fold::Ignored;
    if (seconds < 0) return Fold::StartOverDropped;  // the clock set back: the score goes
    if (seconds <= 86400) return Fold::Steps;        // up to a day: the cursor moves on
    // Longer: the history starts over, keeping the score up to five calendar
    // days on (the soak jumps by days, never by months).
    return days <= 5 ? Fold::StartOverKept : Fold::StartOverDropped;
}

// What the test knows independently of the block: every dose folded, by the
// history hour it was folded in (hours counted since the last start-over), in
// units of 2^31 a score-hour, exactly.
class Ledger {
public:
    void start_over() {
        hours_.clear();
        hour_ = 0;
        normalisations_.clear();
    }
    // Accounts for one update that reached the day evaluation, from the
    // cursor before it, what the calendar says it does and its score.
    void fold(int32_t slot_before, Fold what, int32_t seconds, float score) {
        int64_t at = 0;  // absolute slot of the fold: hour * 600 + slot
        if (what == Fold::Steps) {
            at = hour_ * 600 + slot_before + seconds / 6 - 1;  // one slot per six seconds
        } else {
            start_over();
        }
        Hour& hour = hours_[at / 600];
        if (what != Fold::StartOverDropped) hour.dose += static_cast<double>(score) / 3600.0 * 2147483648.0;
        ++hour.folds;
        hour_ = (at + 1) / 600;
    }
    // The day the block should hold with its cursor at `slot_pos`: the current
    // hour, the 23 closed before it, and the share of the hour before those
    // that the slots from the cursor on still carry.
    double day(int32_t slot_pos) const {
        const auto oldest = hours_.find(hour_ - 24);
        const double leaving = oldest == hours_.end() ? 0.0 : oldest->second.dose;
        return since(23) + leaving * (600 - slot_pos) / 600.0;
    }
    void normalise(double ratio) {
        for (auto& [hour, h] : hours_) h.dose /= ratio;
        normalisations_.push_back(hour_);
    }
    // Doses folded from `back` hours before the current one up to now.
    double since(int64_t back) const {
        double sum = 0;
        for (const auto& [hour, h] : hours_)
            if (hour >= hour_ - back) sum += h.dose;
        return sum;
    }
    // What the block may differ by from the exact doses since `back` hours
    // before: each slot holds its dose in whole units of single precision (a
    // unit and a part in 10^7), and each normalisation truncates the day's 623
    // terms and divides by a ratio that the ledger knows to those limits. A
    // lost fold of the quietest step is 279620 units.
    double slack(int64_t back) const {
        int64_t folds = 0;
        for (const auto& [hour, h] : hours_)
            if (hour >= hour_ - back) folds += h.folds;
        int64_t normalisations = 0;
        for (int64_t at : normalisations_)
            if (at >= hour_ - 25) ++normalisations;
        return 1.0 * static_cast<double>(folds) + 1e-7 * since(back) + 20000.0 * static_cast<double>(normalisations);
    }
    int64_t hour() const { return hour_; }

private:
    struct Hour {
        double dose = 0;
        int64_t folds = 0;
    };
    std::map<int64_t, Hour> hours_;
    std::vector<int64_t> normalisations_;
    int64_t hour_ = 0;
};

class Soak : public LibraryTest {
protected:
    ovra::test_support::GuardedBlock block;
    Ledger ledger;
    std::mt19937_64 rng{20240229};
    int64_t now = utc(2024, 1, 5, 7, 30, 0);  // 5 February 2024
    int64_t last_fold = std::numeric_limits<int64_t>::min();  // none since the reset
    int updates = 0, normalisations = 0, start_overs = 0;

    int64_t uniform(int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); }

    void update(float score) {
        const EP_History before = *block;
        captured_lines().clear();
        const EP_DateTime t = date_time(now);
        Ovra_EP_Hearing_History_update(score, &t, block.get());
        ++updates;
        ASSERT_TRUE(block.intact()) << "update " << updates;

        int32_t seconds = 0;
        // The first update after the reset finds no date-time: it starts over, dropping its score.
        const Fold what = last_fold == std::numeric_limits<int64_t>::min() ? Fold::StartOverDropped
                                                                           : fold_by_calendar(last_fold, now, seconds);
        int32_t logged_step = 0;
        bool normalised = false;
        for (const auto& line : captured_lines()) {
            std::sscanf(line.text.c_str(), "ovra_ep_diff6 %d", &logged_step);
            if (line.text.find("normalization_switch == 1 && ratio") != std::string::npos) normalised = true;
        }
        if (what == Fold::Ignored) {  // the same six-second step: nothing may change
            ASSERT_EQ(std::memcmp(&before, block.get(), sizeof before), 0) << "update " << updates;
            return;
        }
        last_fold = now;
        if (what == Fold::Steps) {
            ASSERT_EQ(logged_step, seconds) << "update " << updates;
        } else {
            ++start_overs;
        }
        ledger.fold(before.slot_pos, what, seconds, score);
        if (normalised) {
            ++normalisations;
            const double day = ledger.day((*block).slot_pos);
            ASSERT_GT(day + ledger.slack(24), kFullDose) << "update " << updates << ": a day under one dose was normalised";
            ledger.normalise(day / kFullDose);
        }
        check_block();
    }

    void check_block() {
        const EP_History& h = *block;
        ASSERT_GE(h.slot_pos, 0);
        ASSERT_LE(h.slot_pos, 599);
        ASSERT_GE(h.hour_pos, 0);
        ASSERT_LE(h.hour_pos, 23);
        ASSERT_GE(h.percent, 0);
        ASSERT_LE(h.percent, 1000);

        int64_t total = 0;
        for (int64_t bucket : h.hour_energy) total += bucket;
        for (uint32_t slot : h.slot_energy) total += slot;
        const double t = static_cast<double>(total);
        // The current hour and the 23 closed before it are all in the day...
        ASSERT_GE(t, ledger.since(23) - ledger.slack(23))
            << "update " << updates << " at " << date_time(now).year << "-" << date_time(now).month + 1 << "-"
            << date_time(now).day << " " << date_time(now).hour << ":" << date_time(now).minute;
        // ...and nothing folded more than 24 hours before the current one is.
        ASSERT_LE(t, ledger.since(24) + ledger.slack(24)) << "update " << updates;
        if (total <= EP_FULL_DOSE) {
            ASSERT_EQ(h.energy_score, total);
        } else {
            ASSERT_GT(h.energy_score, EP_FULL_DOSE);
        }
    }

    // One playback session: `minutes` of audio at one loudness on one device,
    // metered in random host blocks, taken and folded every six seconds.
    void play(int minutes) {
        const int32_t device = uniform(0, 1) ? EP_DEVICE_BT_HEADSET : EP_DEVICE_EARPHONE;
        const double amplitude = std::pow(10.0, static_cast<double>(uniform(-40, 0)) / 20.0);
        const double freq = static_cast<double>(uniform(300, 3500));
        std::vector<int16_t> second(2 * kRate);
        std::normal_distribution<double> noise(0.0, 0.05);
        for (int i = 0; i < kRate; ++i) {
            const double x = amplitude * (0.8 * std::sin(2 * M_PI * freq * i / kRate) + noise(rng));
            second[2 * i] = second[2 * i + 1] =
                static_cast<int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, x * 32767.0))));
        }
        int32_t volume = static_cast<int32_t>(uniform(0, 15));
        int position = 0;
        for (int step = 0; step < minutes * 10; ++step) {
            if (uniform(0, 99) == 0) volume = static_cast<int32_t>(uniform(0, 15));  // the user turns it
            for (int left = 6 * kRate; left > 0;) {
                const int n = static_cast<int>(std::min<int64_t>({uniform(64, 2048), left, kRate - position}));
                const EP_History before = *block;
                Ovra_EP(second.data() + 2 * position, n, device, volume);
                ASSERT_EQ(std::memcmp(&before, block.get(), sizeof before), 0);
                position = (position + n) % kRate;
                left -= n;
            }
            now += 6;
            update(Ovra_EP_Get_accumulated_score());
            if (HasFatalFailure()) return;
        }
    }

    // Idle until `until`: the host wakes at irregular times and updates with nothing played.
    void idle_until(int64_t until) {
        while (now < until) {
            now = std::min<int64_t>(until, now + static_cast<int64_t>(uniform(1, 7200)));
            update(Ovra_EP_Get_accumulated_score());
            if (HasFatalFailure()) return;
        }
    }
};

TEST_F(Soak, ThirtyOneDaysOfAHostsLife) {
    Ovra_EP_Init(kRate);
    Ovra_EP_Reset(block.get());
    const int64_t first_day = now - (now % 86400);
    int64_t jumped = 0;
    for (int day = 0; day < 31; ++day) {
        if (day == 12) {  // the clock set back an hour, and the host updates at once
            now -= 3600;
            update(Ovra_EP_Get_accumulated_score());
        }
        if (day == 20) {  // a jump of days: the phone was off
            jumped = 3 * 86400;
            now += jumped;
        }
        const int64_t midnight = first_day + static_cast<int64_t>(day) * 86400 + jumped;
        const int sessions = static_cast<int>(uniform(1, 3));
        for (int s = 0; s < sessions; ++s) {
            const int64_t start = midnight + 7 * 3600 + s * 5 * 3600 + static_cast<int64_t>(uniform(0, 10800));
            idle_until(std::max(now, start));
            ASSERT_NO_FATAL_FAILURE(play(static_cast<int>(uniform(5, 40))));
        }
        idle_until(std::max<int64_t>(now, midnight + 86400));
        ASSERT_FALSE(HasFatalFailure());
    }
    // The run went through what it was meant to.
    EXPECT_GT(normalisations, 0);
    EXPECT_GE(start_overs, 3);  // the reset at start, the hour back, the jump
    EXPECT_GT(ledger.hour(), 24);
    EXPECT_GT(updates, 10000);
    const EP_DateTime end = date_time(now);
    EXPECT_EQ(end.month, 2);  // March: past the leap day
}

}  // namespace
