#include "time/civil_time.h"

#include <date/date.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <regex>
#include <vector>

#include "errors.h"

namespace ovra::tool {

namespace {

// The local zone's offset east of UTC at a UTC instant, as the C library's
// zone (TZ, /etc/localtime) has it; the standard offset where it cannot say.
int64_t offset_at(int64_t utc) {
    if (utc < std::numeric_limits<std::time_t>::min() || utc > std::numeric_limits<std::time_t>::max()) {
        return local_standard_offset();
    }
    const auto t = static_cast<std::time_t>(utc);
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return local_standard_offset();
    return local.tm_gmtoff;
}

std::string wall_text(int64_t wall, const char* form) {
    return date::format(form, date::sys_seconds{std::chrono::seconds{wall}});
}

// "+11:00", "-05:00", "+00:53:28" (a zone's local mean time, before standard zones)
std::string offset_text(int64_t offset) {
    const int64_t a = offset < 0 ? -offset : offset;
    char buf[64];
    if (a % 60 != 0) {
        std::snprintf(buf, sizeof buf, "%c%02lld:%02lld:%02lld", offset < 0 ? '-' : '+',
                      static_cast<long long>(a / 3600), static_cast<long long>(a / 60 % 60),
                      static_cast<long long>(a % 60));
    } else {
        std::snprintf(buf, sizeof buf, "%c%02lld:%02lld", offset < 0 ? '-' : '+', static_cast<long long>(a / 3600),
                      static_cast<long long>(a / 60 % 60));
    }
    return buf;
}

// The UTC instants at which the local wall clock shows `wall`, earliest
// first: none when the clocks skip it, two when they show it twice. A zone's
// offset changes at most once within a day of it.
std::vector<int64_t> instants_showing(int64_t wall) {
    std::vector<int64_t> found;
    for (const int64_t offset : {offset_at(wall - 86400), offset_at(wall + 86400)}) {
        const int64_t utc = wall - offset;
        if (offset_at(utc) == offset && std::find(found.begin(), found.end(), utc) == found.end()) {
            found.push_back(utc);
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Why the wall clock never shows `wall`: where it jumps that night, and the
// offsets that would name a time.
std::string skipped_text(const std::string& text, int64_t wall) {
    const int64_t before = offset_at(wall - 86400), after = offset_at(wall + 86400);
    int64_t lo = wall - after, hi = wall - before;  // the change lies in (lo, hi]
    std::string jump = "it skips that time";
    if (lo < hi && offset_at(lo) == before && offset_at(hi) != before) {
        while (hi - lo > 1) {
            const int64_t mid = lo + (hi - lo) / 2;
            (offset_at(mid) == before ? lo : hi) = mid;
        }
        jump = "it goes from " + wall_text(hi + before, "%R") + " to " + wall_text(hi + offset_at(hi), "%R") +
               " that night";
    }
    return "'" + text + "' is not on the local clock (" + jump + "): give a UTC offset (" + offset_text(before) +
           " before the change, " + offset_text(after) + " after it) or another time";
}

int field(const std::ssub_match& m) { return m.matched ? std::stoi(m.str()) : 0; }

}  // namespace

int64_t local_standard_offset() {
    tzset();
    return -static_cast<int64_t>(timezone);  // `timezone`: seconds west of UTC, standard time
}

StandardSeconds standard_from_utc(int64_t utc_seconds) { return utc_seconds + local_standard_offset(); }

int64_t utc_from_standard(StandardSeconds t) { return t - local_standard_offset(); }

StandardSeconds standard_now() { return standard_from_utc(static_cast<int64_t>(std::time(nullptr))); }

StandardSeconds parse_local_time(const std::string& text) {
    // Date; time; Z or an offset's sign, hours, minutes, seconds.
    static const std::regex form(R"((\d{4})-(\d{1,2})-(\d{1,2}))"
                                 R"((?:[T ](\d{1,2}):(\d{2})(?::(\d{2}))?)"
                                 R"((?:([Zz])|([+-])(\d{2})(?::?(\d{2})(?::?(\d{2}))?)?)?)?)");
    std::smatch m;
    if (!std::regex_match(text, m, form)) {
        throw InputError("'" + text +
                         "' is not an ISO 8601 date-time (YYYY-MM-DDTHH:MM[:SS], with a UTC offset such as +01:00 "
                         "or Z, or without one for local time)");
    }
    const int y = field(m[1]), mo = field(m[2]), d = field(m[3]);
    const int h = field(m[4]), mi = field(m[5]), s = field(m[6]);
    if (mo < 1 || mo > 12 || d < 1 || d > 31) throw InputError("'" + text + "' is not a date (month 1-12, day 1-31)");
    const date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(mo)},
                                   date::day{static_cast<unsigned>(d)}};
    if (!ymd.ok()) throw InputError("'" + text + "' is not a day of that month");
    if (h > 23 || mi > 59 || s > 59) throw InputError("'" + text + "' is not a time of day (00:00:00 to 23:59:59)");
    const int64_t days = date::sys_days{ymd}.time_since_epoch().count();
    const int64_t wall = days * 86400 + int64_t{h} * 3600 + int64_t{mi} * 60 + s;

    int64_t utc = 0;
    if (m[7].matched) {
        utc = wall;
    } else if (m[8].matched) {
        const int oh = field(m[9]), om = field(m[10]), os = field(m[11]);
        if (oh > 23 || om > 59 || os > 59) throw InputError("'" + text + "' has no UTC offset that exists");
        const int64_t offset = (m[8].str() == "-" ? -1 : 1) * (int64_t{oh} * 3600 + int64_t{om} * 60 + os);
        utc = wall - offset;
    } else {
        tzset();
        const std::vector<int64_t> passes = instants_showing(wall);
        if (passes.empty()) throw InputError(skipped_text(text, wall));
        utc = passes.front();  // twice on the clock: the first time
    }
    const StandardSeconds t = standard_from_utc(utc);
    if (to_date_time(t).year < 1) throw InputError("'" + text + "' lies before the year 1");
    return t;
}

std::string format_local_time(StandardSeconds t) {
    const int64_t utc = utc_from_standard(t);
    const int64_t offset = offset_at(utc);
    return wall_text(utc + offset, "%FT%T") + offset_text(offset);
}

std::string format_clock_time(StandardSeconds t) {
    const int64_t utc = utc_from_standard(t);
    return wall_text(utc + offset_at(utc), "%T");
}

double parse_duration(const std::string& text) {
    // One or more <number><unit> terms; a lone number is seconds.
    static const std::regex term(R"((\d+(?:\.\d+)?)([smhd]?))");
    const auto malformed = [&] {
        return InputError("'" + text + "' is not a duration (e.g. 90s, 15m, 1h30m, 2d)");
    };
    double total = 0;
    std::size_t terms = 0;
    bool unitless = false;
    std::size_t at = 0;
    std::smatch m;
    while (at < text.size()) {
        if (!std::regex_search(text.begin() + static_cast<std::ptrdiff_t>(at), text.end(), m, term,
                               std::regex_constants::match_continuous)) {
            throw malformed();
        }
        if (unitless) throw malformed();  // a unitless number only on its own
        const double value = std::stod(m[1].str());
        const std::string unit = m[2].str();
        unitless = unit.empty();
        const double scale = unit == "m" ? 60 : unit == "h" ? 3600 : unit == "d" ? 86400 : 1;
        total += value * scale;
        ++terms;
        at += static_cast<std::size_t>(m.length(0));
    }
    if (terms == 0) throw malformed();
    if (unitless && terms > 1) throw malformed();
    if (!(total > 0) || !std::isfinite(total) || total > 366.0 * 86400) {
        throw InputError("'" + text + "' must be a positive duration of at most a year");
    }
    return total;
}

std::string format_duration(double seconds) {
    char buf[48];
    // Under a minute to a tenth, as the clock-like form would lose half a second.
    if (seconds < 59.95) {
        std::snprintf(buf, sizeof buf, "%.1f s", seconds < 0 ? 0.0 : seconds);
        return buf;
    }
    const auto s = static_cast<long long>(std::llround(seconds));
    if (s >= 3600) {
        std::snprintf(buf, sizeof buf, "%lldh%02lldm%02llds", s / 3600, (s / 60) % 60, s % 60);
    } else {
        std::snprintf(buf, sizeof buf, "%lldm%02llds", s / 60, s % 60);
    }
    return buf;
}

}  // namespace ovra::tool
