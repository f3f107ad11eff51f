// The time step between two updates, in seconds between the starts of the
// six-second steps that hold the two instants, from the calendar fields alone.
#pragma once

#include <array>
#include <cstdint>

#include "ovra_ep.h"

namespace ovra::history {

inline constexpr std::array<int32_t, 12> DaysInMonthTable = {31, 28, 31, 30, 31, 30,
                                                             31, 31, 30, 31, 30, 31};

// The length of month `month` (0 is January) of `year` in the proleptic
// Gregorian calendar; 0 for a month outside 0..11.
int32_t days_in_month(int32_t year, int32_t month);

// time_diff6 from `last` to `now`: 0..86400 is elapsed time; a negative code or
// a value above 86400 cannot be bridged. Writes its one log line.
int32_t time_step(const EP_DateTime& now, const EP_DateTime& last);

}  // namespace ovra::history
