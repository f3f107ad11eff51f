#include "session/civil_time.h"

#include <date/date.h>
#include <time.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <regex>
#include <sstream>

#include "errors.h"

namespace ovra::tool {

CivilSeconds civil_now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return static_cast<CivilSeconds>(timegm(&local));
}

CivilSeconds parse_iso8601(const std::string& text) {
    for (const char* form : {"%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M", "%Y-%m-%d %H:%M", "%Y-%m-%d"}) {
        std::istringstream in(text);
        date::local_seconds at;
        in >> date::parse(form, at);
        if (!in.fail() && in.peek() == std::char_traits<char>::eof()) {
            const auto t = at.time_since_epoch().count();
            if (to_date_time(t).year >= 1) return t;
        }
    }
    int y = 0, m = 0, d = 0;
    if (std::sscanf(text.c_str(), "%d-%d-%d", &y, &m, &d) == 3 && m >= 1 && m <= 12 && d >= 1 && d <= 31 &&
        !date::year_month_day{date::year{y}, date::month{static_cast<unsigned>(m)}, date::day{static_cast<unsigned>(d)}}
             .ok()) {
        throw InputError("'" + text + "' is not a day of that month");
    }
    throw InputError("'" + text + "' is not a local ISO 8601 date-time (YYYY-MM-DDTHH:MM[:SS])");
}

std::string format_iso8601(CivilSeconds t) {
    return date::format("%FT%T", date::sys_seconds{std::chrono::seconds{t}});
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
    const auto s = static_cast<long long>(std::llround(seconds));
    char buf[48];
    if (s >= 3600) {
        std::snprintf(buf, sizeof buf, "%lldh%02lldm%02llds", s / 3600, (s / 60) % 60, s % 60);
    } else if (s >= 60) {
        std::snprintf(buf, sizeof buf, "%lldm%02llds", s / 60, s % 60);
    } else {
        std::snprintf(buf, sizeof buf, "%llds", s);
    }
    return buf;
}

}  // namespace ovra::tool
