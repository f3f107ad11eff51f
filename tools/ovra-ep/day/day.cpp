#include "day/day.h"

#include <algorithm>

#include "ovra_ep_internal.h"

namespace ovra::tool {

const char* level_name(int32_t level) {
    switch (level) {
        case EP_LEVEL_LOW: return "low";
        case EP_LEVEL_MID: return "mid";
        case EP_LEVEL_HIGH: return "high";
        default: return "unknown";
    }
}

double dose_units_of(double score) {
    return score / history::kScorePerScoreHour * history::kUnitsPerScoreHour;
}

double dose_percent(double units) { return 100.0 * units / static_cast<double>(history::kFullDose); }

int64_t day_total(const EP_History& day) {
    int64_t sum = 0;
    for (int64_t bucket : day.hour_energy) sum += bucket;
    for (uint32_t slot : day.slot_energy) sum += slot;
    return sum;
}

std::vector<int64_t> hours_oldest_first(const EP_History& h) {
    using namespace history;
    std::vector<int64_t> hours;
    const int32_t oldest = bucket_to_close(h.hour_pos);  // the bucket the next roll-over reuses
    for (int i = 0; i < kHourBuckets; ++i) hours.push_back(h.hour_energy[(oldest + i) % kHourBuckets]);
    int64_t current = 0;
    for (int32_t i = 0; i < h.slot_pos && i < kSlotsPerHour; ++i) current += h.slot_energy[i];
    hours.push_back(current);
    return hours;
}

double last_minute_score(const EP_History& day) {
    const int32_t end = std::min(day.slot_pos, history::kSlotsPerHour);
    const int32_t begin = std::max(0, end - 60 / history::kSecondsPerSlot);
    if (end <= begin) return 0;
    double units = 0;
    for (int32_t i = begin; i < end; ++i) units += day.slot_energy[i];
    const double seconds = static_cast<double>((end - begin) * history::kSecondsPerSlot);
    return units / seconds / history::kUnitsPerScoreHour * history::kScorePerScoreHour;
}

double time_to_full_dose(const EP_History& day, double score_per_second) {
    const double remaining = static_cast<double>(history::kFullDose) - static_cast<double>(day.energy_score);
    if (remaining <= 0) return 0;
    const double units_per_second = dose_units_of(score_per_second);
    if (units_per_second <= 0) return -1;
    return remaining / units_per_second;
}

namespace {

int64_t step_start(int64_t t) {
    const int64_t step = history::kSecondsPerSlot;
    return (t >= 0 ? t / step : -((-t + step - 1) / step)) * step;
}

}  // namespace

bool day_is_over(int64_t last_update, int64_t start) {
    const int64_t first_update = step_start(start) + history::kSecondsPerSlot;
    return first_update - step_start(last_update) > kLongestGap;
}

}  // namespace ovra::tool
