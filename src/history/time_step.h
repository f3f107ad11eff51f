// The time step between two updates, in seconds between the starts of the
// six-second steps that hold the two instants, from the calendar fields alone.
#pragma once

#include <array>
#include <cstdint>

#include "ovra_ep.h"

namespace ovra::history {

inline constexpr std::array<int32_t, 12> DaysInMonthTable = {31, 28, 31, 30, 31, 30,
                                                             31, 31, 30, 31, 30, 31};

// time_diff6 from `last` to `now`: 0..86400 is elapsed time; a negative code or
// a value above 86400 cannot be bridged. Writes its one log line.
int32_t time_step(const EP_DateTime& now, const EP_DateTime& last);

}  // namespace ovra::history
