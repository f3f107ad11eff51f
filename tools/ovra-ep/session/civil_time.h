// Civil (local, zone-free) date-times for people: the local wall clock, ISO
// 8601 in and out, durations in and out.
#pragma once

#include <cstdint>
#include <string>

#include "session/date_time.h"

namespace ovra::tool {

CivilSeconds civil_now();  // the local wall clock
CivilSeconds parse_iso8601(const std::string& text);  // throws InputError
std::string format_iso8601(CivilSeconds t);

// "90", "90s", "15m", "1h30m", "2d": throws InputError.
double parse_duration(const std::string& text);
std::string format_duration(double seconds);

}  // namespace ovra::tool
