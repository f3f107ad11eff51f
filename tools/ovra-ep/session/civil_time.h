// The simulated clock: civil (local, zone-free) date-times as seconds on a
// plain count, ISO 8601 parsing and the library's EP_DateTime record.
#pragma once

#include <cstdint>
#include <string>

#include "ovra_ep.h"

namespace ovra::tool {

// Seconds since 1970-01-01 00:00:00 of a zone-free civil date-time.
using CivilSeconds = int64_t;

CivilSeconds civil_now();  // the local wall clock
CivilSeconds parse_iso8601(const std::string& text);  // throws InputError
std::string format_iso8601(CivilSeconds t);
EP_DateTime to_date_time(CivilSeconds t);
CivilSeconds from_date_time(const EP_DateTime& t);

// "90", "90s", "15m", "1h30m", "2d": throws InputError.
double parse_duration(const std::string& text);
std::string format_duration(double seconds);

}  // namespace ovra::tool
