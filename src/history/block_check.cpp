// Whether a history block is one the library can have written: what a host
// checks before it hands a stored block back to the update. Built for hosts
// inside the project, not into the shared library.
#include <cstdio>
#include <string>

#include "history/history.h"
#include "history/time_step.h"

namespace ovra::history {

namespace {

bool is_calendar_time(const EP_DateTime& t) {
    return t.year >= 1 && t.month >= 0 && t.month <= 11 && t.day >= 1 && t.day <= days_in_month(t.year, t.month) &&
           t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 && t.second <= 59;
}

// The most one closed hour can hold: every slot at the largest dose value.
constexpr int64_t kMostAnHourHolds = int64_t{kSlotsPerHour} * 4294967295;

}  // namespace

std::string check_block(const EP_History& h) {
    const auto n = [](auto v) { return std::to_string(v); };
    if (h.slot_pos < 0 || h.slot_pos >= kSlotsPerHour) {
        return "slot cursor " + n(h.slot_pos) + " is outside 0.." + n(kSlotsPerHour - 1);
    }
    if (h.hour_pos < 0 || h.hour_pos > kHourBuckets) {
        return "hour cursor " + n(h.hour_pos) + " is outside 0.." + n(kHourBuckets);
    }
    if (h.enable != 0 && h.enable != 1) return "update switch " + n(h.enable) + " is not 0 or 1";
    if (h.state < EP_LEVEL_LOW || h.state > EP_LEVEL_HIGH) return "level " + n(h.state) + " is not 0, 1 or 2";
    if (h.percent < 0 || h.percent > 1000) return "percentage " + n(h.percent) + " is outside 0..1000";
    const EP_DateTime& t = h.last_time;
    if (!is_calendar_time(t)) {
        char when[64];
        std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month + 1, t.day, t.hour,
                      t.minute, t.second);
        return std::string("last update at ") + when + " is no date and time";
    }
    for (int i = 0; i < kHourBuckets; ++i) {
        if (h.hour_energy[i] < 0) {
            return "hour bucket " + n(i) + " holds " + n(h.hour_energy[i]) + ", below zero (dose units never are)";
        }
        if (h.hour_energy[i] > kMostAnHourHolds) {
            return "hour bucket " + n(i) + " holds " + n(h.hour_energy[i]) + ", more than an hour can";
        }
    }
    const int64_t score = capped_sum(h);
    if (h.energy_score != score) {
        return "day score " + n(h.energy_score) + " is not the history's sum " + n(score);
    }
    if (h.percent != percent_of(score)) {
        return "percentage " + n(h.percent) + " does not follow from the day score (" + n(percent_of(score)) + ")";
    }
    bool reachable = false;
    for (int32_t from = EP_LEVEL_LOW; from <= EP_LEVEL_HIGH; ++from) reachable |= next_level(from, score) == h.state;
    if (!reachable) return "level " + n(h.state) + " cannot follow from the day score";
    return "";
}

}  // namespace ovra::history
