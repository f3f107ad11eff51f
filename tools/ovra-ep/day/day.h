// What a saved day means to the people who read it: level names, dose units
// and percent of a daily dose, the hours oldest first, the last minute's
// loudness, the time left to a full dose. Every report, plot and status line
// reads the day through these.
#pragma once

#include <cstdint>
#include <vector>

#include "ovra_ep.h"

namespace ovra::tool {

const char* level_name(int32_t level);

// The dose units that per-second scores summing to `score` add to the day,
// before the hourly saturation of a slot.
double dose_units_of(double score);

// Dose units in percent of one daily dose.
double dose_percent(double units);

// Everything the block holds: the 23 closed hours and all 600 slots, summed
// in full (the day score stops at the first sum past one dose).
int64_t day_total(const EP_History& day);

// The 24 hours of a block, oldest first: the 23 closed hours, then the current
// hour so far (its slots below the cursor).
std::vector<int64_t> hours_oldest_first(const EP_History& day);

// The per-second score that the slots of the last minute (as many of its ten
// as the current hour holds) stand for.
double last_minute_score(const EP_History& day);

// A gap the history fills with silence at most; after a longer one the
// library starts the history over.
inline constexpr int64_t kLongestGap = 86400;

// Whether a saved day whose last update was at `last_update` is over for a
// run whose clock starts at `start` (civil seconds both): the run's first
// update, at the first six-second step after its start, would come more than
// 24 hours after the last (each counted from its step), so the library would
// start the history over at it.
bool day_is_over(int64_t last_update, int64_t start);

// Seconds more at `score_per_second` until the day reaches one full dose:
// 0 when it has, negative when it never would (silence).
double time_to_full_dose(const EP_History& day, double score_per_second);

}  // namespace ovra::tool
