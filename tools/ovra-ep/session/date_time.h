// The library's EP_DateTime record and zone-free civil seconds (seconds since
// 1970-01-01 00:00:00 on a plain count), both ways, by the proleptic
// Gregorian calendar. Header-only: the program and the test suite share it.
#pragma once

#include <cstdint>

#include "ovra_ep.h"

namespace ovra::tool {

using CivilSeconds = int64_t;

// Days from 1970-01-01 to year-month(1..12)-day; fields out of range count on
// arithmetically (day 32 is the first of the next month).
constexpr int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

constexpr EP_DateTime to_date_time(CivilSeconds t) {
    const int64_t days = (t >= 0 ? t : t - 86399) / 86400;
    const int64_t secs = t - days * 86400;
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const int64_t y = yoe + era * 400 + (m <= 2);
    return EP_DateTime{static_cast<int16_t>(y),         static_cast<int16_t>(m - 1),
                       static_cast<int16_t>(d),         static_cast<int16_t>(secs / 3600),
                       static_cast<int16_t>(secs / 60 % 60), static_cast<int16_t>(secs % 60)};
}

// Month 0..11 as the record holds it; other fields count on arithmetically.
constexpr CivilSeconds from_date_time(const EP_DateTime& d) {
    const int64_t month = d.month < 0 || d.month > 11 ? 0 : d.month;  // outside the record's domain
    return days_from_civil(d.year, month + 1, d.day) * 86400 + int64_t{d.hour} * 3600 + int64_t{d.minute} * 60 +
           d.second;
}

static_assert(from_date_time(to_date_time(951782400)) == 951782400);  // 2000-02-29
static_assert(to_date_time(951782400).month == 1 && to_date_time(951782400).day == 29);

}  // namespace ovra::tool
