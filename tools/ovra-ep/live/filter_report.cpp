#include "live/filter_report.h"

#include <cstdio>

namespace ovra::tool {

namespace {

std::string dba(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g dBA", v);
    return text;
}

std::string streams(int n) { return std::to_string(n) + (n == 1 ? " stream" : " streams"); }

}  // namespace

std::string filter_sentence(const FilterEvent& event) {
    if (const auto* put = std::get_if<FilterPut>(&event)) {
        std::string line = "limiting " + put->sink + ": " + protected_name(put->sink) +
                           (put->taken_over ? ", left in the server before, is taken over and" : "") +
                           " holds the level at the ear at or below " + dba(put->limit_dba);
        if (put->streams_moved > 0) line += " (" + streams(put->streams_moved) + " moved to it)";
        return line;
    }
    if (const auto* changed = std::get_if<FilterChanged>(&event)) {
        return "limiting " + changed->sink + ": " + protected_name(changed->sink) +
               " now holds the level at the ear at or below " + dba(changed->limit_dba);
    }
    if (const auto* removed = std::get_if<FilterRemoved>(&event)) {
        std::string line = removed->sink + " has no limit now: " + protected_name(removed->sink) + " is removed";
        if (removed->streams_moved > 0) line += " and " + streams(removed->streams_moved) + " moved back to " + removed->sink;
        return line;
    }
    const auto& none = std::get<FilterUnavailable>(event);
    return "no limiter in front of " + none.sink + ": " + none.reason + "; the volume-based protection goes on";
}

}  // namespace ovra::tool
