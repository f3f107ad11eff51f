#include "cli/range_check.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace ovra::tool {

namespace {

// A bound as people write it: 80, 1048576, 92.5.
std::string bound_text(double v) {
    char text[32];
    if (v == std::trunc(v) && std::abs(v) < 1e15) {
        std::snprintf(text, sizeof text, "%.0f", v);
    } else {
        std::snprintf(text, sizeof text, "%g", v);
    }
    return text;
}

}  // namespace

std::string range_error(const std::string& text, double lo, double hi, const std::string& unit, bool whole) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(begin, &end);
    const bool number = !text.empty() && end == begin + text.size() && errno == 0 && std::isfinite(v);
    const std::string range = bound_text(lo) + " to " + bound_text(hi) + (unit.empty() ? "" : " " + unit);
    if (!number || (whole && v != std::trunc(v))) {
        return "'" + text + "' is not " + (whole ? "a whole number" : "a number") + " (" + range + ")";
    }
    if (v < lo || v > hi) return text + " is outside " + range;
    return {};
}

CLI::Validator in_range(double lo, double hi, const std::string& unit, bool whole) {
    return CLI::Validator([=](std::string& text) { return range_error(text, lo, hi, unit, whole); },
                          "[" + bound_text(lo) + " - " + bound_text(hi) + "]");
}

}  // namespace ovra::tool
