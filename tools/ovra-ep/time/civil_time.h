// Date-times for the library and for people. The library is handed local
// STANDARD time (UTC plus the zone's offset without daylight saving), a clock
// that never runs back; people read and write local time as the wall clock
// shows it, with its UTC offset (ISO 8601). Durations in and out.
#pragma once

#include <cstdint>
#include <string>

#include "time/date_time.h"

namespace ovra::tool {

// The library's clock: local standard time on the plain count of
// session/date_time.h. The program's clocks and the history's dates count it.
using StandardSeconds = CivilSeconds;

int64_t local_standard_offset();  // seconds east of UTC, the local zone without daylight saving
StandardSeconds standard_from_utc(int64_t utc_seconds);
int64_t utc_from_standard(StandardSeconds t);
StandardSeconds standard_now();  // the system clock

// ISO 8601, YYYY-MM-DD[THH:MM[:SS]] with a UTC offset (Z, +HH, +HHMM,
// +HH:MM) or without one: then local time as the wall clock shows it. A time
// the wall clock shows twice (the hour repeated when the clocks go back) is
// its first pass; a time it skips (when they go forward) is refused. Throws
// InputError, whose message names the value, not the option.
StandardSeconds parse_local_time(const std::string& text);

// "2026-12-31T22:16:00+11:00": the local wall clock and its offset.
std::string format_local_time(StandardSeconds t);
// "22:16:00": the local wall clock alone, for lines read as they come.
std::string format_clock_time(StandardSeconds t);

// "90", "90s", "15m", "1h30m", "2d": throws InputError.
double parse_duration(const std::string& text);
// The one way a duration is shown: "0.5 s" and "59.4 s" under a minute,
// "1m05s" and "2h00m00s" from there on, whole seconds rounded.
std::string format_duration(double seconds);

}  // namespace ovra::tool
