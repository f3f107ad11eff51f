#include "session/civil_time.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <regex>

#include "errors.h"

namespace ovra::tool {

CivilSeconds civil_now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return static_cast<CivilSeconds>(timegm(&local));
}

CivilSeconds parse_iso8601(const std::string& text) {
    static const std::regex form(R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2}))?)?$)");
    std::smatch m;
    if (!std::regex_match(text, m, form)) {
        throw InputError("--start: '" + text + "' is not a local ISO 8601 date-time (YYYY-MM-DDTHH:MM[:SS])");
    }
    const auto field = [&](int i) { return m[i].matched ? std::stoi(m[i].str()) : 0; };
    const int y = field(1), mo = field(2), d = field(3), h = field(4), mi = field(5), s = field(6);
    if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) {
        throw InputError("--start: '" + text + "' is out of range");
    }
    const CivilSeconds c = days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
    if (to_date_time(c).day != d) throw InputError("--start: '" + text + "' is not a day of that month");
    return c;
}

std::string format_iso8601(CivilSeconds t) {
    const EP_DateTime d = to_date_time(t);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", d.year, d.month + 1, d.day, d.hour, d.minute,
                  d.second);
    return buf;
}

double parse_duration(const std::string& text) {
    // One or more <number><unit> terms; a lone number is seconds.
    static const std::regex term(R"((\d+(?:\.\d+)?)([smhd]?))");
    const auto malformed = [&] {
        return InputError("--for: '" + text + "' is not a duration (e.g. 90s, 15m, 1h30m, 2d)");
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
        throw InputError("--for: '" + text + "' must be a positive duration of at most a year");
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
