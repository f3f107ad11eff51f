// The library's EP_DateTime record and zone-free civil seconds (seconds since
// 1970-01-01 00:00:00 on a plain count), both ways, by the proleptic Gregorian
// calendar of Howard Hinnant's date library. Header-only: the program and the
// test suite share it.
#pragma once

#include <date/date.h>

#include <chrono>
#include <cstdint>

#include "ovra_ep.h"

namespace ovra::tool {

using CivilSeconds = int64_t;

inline EP_DateTime to_date_time(CivilSeconds t) {
    const date::sys_seconds at{std::chrono::seconds{t}};
    const auto day = date::floor<date::days>(at);
    const date::year_month_day ymd{day};
    const date::hh_mm_ss<std::chrono::seconds> time{at - day};
    return EP_DateTime{static_cast<int16_t>(static_cast<int>(ymd.year())),
                       static_cast<int16_t>(static_cast<unsigned>(ymd.month()) - 1),
                       static_cast<int16_t>(static_cast<unsigned>(ymd.day())),
                       static_cast<int16_t>(time.hours().count()),
                       static_cast<int16_t>(time.minutes().count()),
                       static_cast<int16_t>(time.seconds().count())};
}

// Month 0..11 as the record holds it (another month counts as January); a day,
// hour, minute or second beyond its range counts on (day 32 is the first of
// the next month).
inline CivilSeconds from_date_time(const EP_DateTime& d) {
    const unsigned month = d.month < 0 || d.month > 11 ? 1u : static_cast<unsigned>(d.month) + 1;
    const date::sys_days first{date::year{d.year} / date::month{month} / date::day{1}};
    const auto days = first + date::days{d.day - 1};
    return std::chrono::duration_cast<std::chrono::seconds>(days.time_since_epoch()).count() + int64_t{d.hour} * 3600 +
           int64_t{d.minute} * 60 + d.second;
}

// Whether the record names a real calendar date and time of day.
inline bool is_calendar_time(const EP_DateTime& d) {
    if (d.month < 0 || d.month > 11 || d.day < 1 || d.hour < 0 || d.hour > 23 || d.minute < 0 || d.minute > 59 ||
        d.second < 0 || d.second > 59) {
        return false;
    }
    const date::year_month_day ymd{date::year{d.year}, date::month{static_cast<unsigned>(d.month) + 1},
                                   date::day{static_cast<unsigned>(d.day)}};
    return ymd.ok();
}

}  // namespace ovra::tool
