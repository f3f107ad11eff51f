/*
 * Turns what happens to the ear limiters into text for people and programs. One path picks the
 * sentence that fits an event's type and hands it back without printing it or ending the line; the
 * other writes a limiter's minute to a stream, as JSON or as plain text. Neither keeps any state
 * between calls.
 */
#include "live/filter_report.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "output/report.h"

namespace ovra::tool {

namespace {

// %g drops trailing zeros, so 85.0 reads "85 dBA" and 82.5 reads "82.5 dBA".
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
    // The last type left needs no test. std::get throws on any other, so a type added to
    // FilterEvent needs its own branch above.
    const auto& none = std::get<FilterUnavailable>(event);
    return "no limiter in front of " + none.sink + ": " + none.reason + "; the volume-based protection goes on";
}

void print_limited(std::FILE* out, bool json, StandardSeconds at, const Limited& limited) {
    const double seconds = std::round(limited.seconds);
    if (json) {
        nlohmann::json j;
        j["event"] = "limited";
        j["time"] = format_local_time(at);
        j["sink"] = limited.sink;
        j["limit_dba"] = limited.limit_dba;
        // Rounded to a tenth, as the text line shows it: 3.27 becomes 32.7, then 33, then 3.3.
        j["reduction_db"] = std::round(limited.max_reduction_db * 10.0) / 10.0;
        j["seconds"] = seconds;
        std::fprintf(out, "%s\n", dump(j, -1).c_str());
    } else {
        std::fprintf(out, "%s  limited: the limiter in front of %s took up to %.1f dB off, for %.0f s of the last minute, to hold %g dBA\n",
                     format_clock_time(at).c_str(), limited.sink.c_str(), limited.max_reduction_db, seconds,
                     limited.limit_dba);
    }
    // Flushed for each line, so that a reader on a pipe need not wait for the buffer to fill.
    std::fflush(out);
}

}  // namespace ovra::tool
