// Calendar helpers for tests: EP_DateTime from and to seconds since the epoch (UTC).
#pragma once

#include <ctime>

#include "ovra_ep.h"

inline std::time_t utc(int year, int month0, int day, int hour = 0, int minute = 0, int second = 0) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month0;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return timegm(&t);
}

inline EP_DateTime date_time(std::time_t when) {
    std::tm t{};
    gmtime_r(&when, &t);
    return EP_DateTime{static_cast<int16_t>(t.tm_year + 1900), static_cast<int16_t>(t.tm_mon),
                       static_cast<int16_t>(t.tm_mday), static_cast<int16_t>(t.tm_hour),
                       static_cast<int16_t>(t.tm_min), static_cast<int16_t>(t.tm_sec)};
}

inline EP_DateTime date_time(int year, int month0, int day, int hour = 0, int minute = 0, int second = 0) {
    return EP_DateTime{static_cast<int16_t>(year),  static_cast<int16_t>(month0), static_cast<int16_t>(day),
                       static_cast<int16_t>(hour),  static_cast<int16_t>(minute), static_cast<int16_t>(second)};
}
