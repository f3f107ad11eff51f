// Calendar helpers for tests: EP_DateTime from and to seconds on the civil
// count, the same conversions the host program uses.
#pragma once

#include <cstdint>

#include "ovra_ep.h"
#include "time/date_time.h"

inline int64_t utc(int year, int month0, int day, int hour = 0, int minute = 0, int second = 0) {
    return ovra::tool::from_date_time(EP_DateTime{static_cast<int16_t>(year), static_cast<int16_t>(month0),
                                                  static_cast<int16_t>(day), static_cast<int16_t>(hour),
                                                  static_cast<int16_t>(minute), static_cast<int16_t>(second)});
}

inline EP_DateTime date_time(int64_t when) { return ovra::tool::to_date_time(when); }

inline EP_DateTime date_time(int year, int month0, int day, int hour = 0, int minute = 0, int second = 0) {
    return EP_DateTime{static_cast<int16_t>(year),  static_cast<int16_t>(month0), static_cast<int16_t>(day),
                       static_cast<int16_t>(hour),  static_cast<int16_t>(minute), static_cast<int16_t>(second)};
}
