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
// What the test knows independently of the block: every dose folded, by the
// history hour it was folded in (hours counted since the last start-over).
class Ledger {
public:
    void start_over() {
        doses_.clear();
        hour_ = 0;
        normalisations_.clear();
    }
    // Accounts for one update that reached the day evaluation, from the
    // cursor before it, its time step and its dose.
    void fold(int32_t slot_before, int32_t diff6, double dose) {
        int64_t at;  // absolute slot of the fold: hour * 600 + slot
        if (diff6 < 0 || diff6 > 86400) {  // the history starts over at slot 0
            start_over();
            at = 0;
        } else {  // a gap moves the cursor one slot per six seconds, a short step one slot
            at = hour_ * 600 + slot_before + (diff6 > 12 ? diff6 / 6 : 1) - 1;
        }
        if (diff6 >= -5) doses_[at / 600] += dose;  // a step further back drops its score
        hour_ = (at + 1) / 600;
    }
    void normalise(double ratio) {
        for (auto& [hour, dose] : doses_) dose /= ratio;
        normalisations_.push_back(hour_);
    }
    // Doses folded from `back` hours before the current one up to now.
    double since(int64_t back) const {
        double sum = 0;
        for (const auto& [hour, dose] : doses_)
            if (hour >= hour_ - back) sum += dose;
        return sum;
    }
    // Units a normalisation may have shaved off by truncating each term.
    double truncation_slack() const {
        int n = 0;
        for (int64_t at : normalisations_)
            if (at >= hour_ - 25) ++n;
        return 624.0 * n;
    }
    int64_t hour() const { return hour_; }

private:
    std::map<int64_t, double> doses_;
    std::vector<int64_t> normalisations_;
    int64_t hour_ = 0;
};

double dose_units(float score) {
    const float per_hour = score / 3600.0f;
    return std::trunc(static_cast<double>(per_hour * 2147483648.0f));
}

class Soak : public LibraryTest {
protected:
    ovra::test_support::GuardedBlock block;
    Ledger ledger;
    std::mt19937_64 rng{20240229};
    int64_t now = utc(2024, 1, 5, 7, 30, 0);  // 5 February 2024
    int updates = 0, normalisations = 0, start_overs = 0;

    int64_t uniform(int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); }

    void update(float score) {
        const EP_History before = *block;
        captured_lines().clear();
        const EP_DateTime t = date_time(now);
        Ovra_EP_Hearing_History_update(score, &t, block.get());
        ++updates;
        ASSERT_TRUE(block.intact()) << "update " << updates;

        int32_t diff6 = 0;
        bool evaluated = false, normalised = false;
        for (const auto& line : captured_lines()) {
            if (std::sscanf(line.text.c_str(), "ovra_ep_diff6 %d", &diff6) == 1) evaluated = true;
            if (line.text.find("normalization_switch == 1 && ratio") != std::string::npos) normalised = true;
        }
        if (!evaluated) {  // the same six-second step: nothing may change
            ASSERT_EQ(std::memcmp(&before, block.get(), sizeof before), 0) << "update " << updates;
            return;
        }
        if (diff6 < 0 || diff6 > 86400) ++start_overs;
        ledger.fold(before.slot_pos, diff6, dose_units(score));
        if (normalised) {
            ++normalisations;
            ledger.normalise(static_cast<double>(ovra::api::history().m_Total) / 2147483647.0);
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
        ASSERT_GE(t, ledger.since(23) * (1 - 1e-12) - ledger.truncation_slack())
            << "update " << updates << " at " << date_time(now).year << "-" << date_time(now).month + 1 << "-"
            << date_time(now).day << " " << date_time(now).hour << ":" << date_time(now).minute;
        // ...and nothing folded more than 24 hours before the current one is.
        ASSERT_LE(t, ledger.since(24) * (1 + 1e-12) + 1) << "update " << updates;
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
