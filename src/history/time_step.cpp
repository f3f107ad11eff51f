// The cascade of calendar differences (years, months, days, hours, minutes,
// seconds) that measures an update's time step without an epoch or time zone.
#include "history/time_step.h"

#include <limits>

#include "platform/log.h"

namespace ovra::history {

namespace {

bool is_leap_year(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Length of the month before `month` of `year` (0 is January, whose previous
// month is December). A month outside 0..11 is outside the record's domain; it
// gets the longest length rather than a read beyond the table.
int32_t length_of_month_before(int32_t year, int32_t month) {
    if (month == 0) return DaysInMonthTable[11];
    if (month < 0 || month > 11) return 31;
    if (month == 2 && is_leap_year(year)) return 29;
    return DaysInMonthTable[static_cast<std::size_t>(month - 1)];
}

}  // namespace

int32_t days_in_month(int32_t year, int32_t month) {
    if (month < 0 || month > 11) return 0;
    if (month == 1 && is_leap_year(year)) return 29;
    return DaysInMonthTable[static_cast<std::size_t>(month)];
}

namespace {

// The seconds value rounded toward zero to a multiple of six.
int32_t round6(int16_t second) { return second - second % 6; }

int32_t saturate32(int64_t x) {
    if (x > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (x < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(x);
}

// The forward cascade: stops with minus the difference once the step is too
// long. The products run in 64 bits, so no field values overflow; the
// result saturates to 32 bits (only far steps back ever reach the ends).
int32_t cascade(const EP_DateTime& now, const EP_DateTime& last) {
    const int32_t y = int32_t{now.year} - last.year;
    if (y > 1) return -y;
    const int32_t m = 12 * y + now.month - last.month;
    if (m > 1) return -m;
    const int64_t len = length_of_month_before(now.year, now.month);
    const int64_t d = m * len + now.day - last.day;
    if (d > 2) return static_cast<int32_t>(-d);
    const int64_t h = 24 * d + now.hour - last.hour;
    const int64_t n = 60 * h + now.minute - last.minute;
    return saturate32(60 * n + round6(now.second) - round6(last.second));
}

}  // namespace

int32_t time_step(const EP_DateTime& now, const EP_DateTime& last) {
    int32_t diff;
    if (now.year < last.year || (now.year == last.year && now.month < last.month)) {
        // Back across the start of a month or a year: measured the other way
        // round and never read as elapsed time.
        const int32_t t = cascade(last, now);
        diff = t > 0 ? -t : t;
    } else {
        diff = cascade(now, last);
    }
    platform::log(platform::kInfo, "ovra_ep_history_update diff %d\n", diff);  // pinned text
    return diff;
}

}  // namespace ovra::history
