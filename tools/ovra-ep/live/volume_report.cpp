#include "live/volume_report.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "output/live_report.h"
#include "sources/sink_volume.h"

#include "output/report.h"

namespace ovra::tool {

namespace {

std::string reason_words(const VolumeChange& c) {
    char text[200];
    switch (c.why) {
        case VolumeReason::cap:
            if (c.times > 1) {
                std::snprintf(text, sizeof text, "its cap (max-volume %d %% in devices.toml), held %d times since it was last said",
                              c.max_percent, c.times);
            } else {
                std::snprintf(text, sizeof text, "its cap (max-volume %d %% in devices.toml)", c.max_percent);
            }
            break;
        case VolumeReason::dose:
            std::snprintf(text, sizeof text,
                          "the last seven days reached %d %% of the weekly sound dose; the last minute's %.1f dBA "
                          "would have been %s dBA",
                          c.step_percent, c.level_dba, limit_text(c.limit_dba).c_str());
            break;
        case VolumeReason::loud:
            std::snprintf(text, sizeof text, "a second at %s dBA, above the limit of %s dBA",
                          above_text(c.level_dba, c.limit_dba).c_str(), limit_text(c.limit_dba).c_str());
            break;
        case VolumeReason::asked:
            std::snprintf(text, sizeof text,
                          "as asked from the notification; the last minute's %.1f dBA would have been %s dBA",
                          c.level_dba, limit_text(c.limit_dba).c_str());
            break;
        case VolumeReason::undo:
            std::snprintf(text, sizeof text, "undone from the notification; no lowering for an hour, but its cap");
            break;
    }
    return text;
}

}  // namespace

double json_percent(double volume) { return std::round(1000.0 * volume) / 10.0; }

int64_t server_volume(double volume) { return std::llround(volume * static_cast<double>(kVolumeNorm)); }

std::string volume_percent(double volume) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f%%", 100.0 * volume);
    return text;
}

void print_volume_change(std::FILE* out, bool json, StandardSeconds at, const VolumeChange& c) {
    const bool restored = c.why == VolumeReason::undo;
    if (json) {
        nlohmann::json j;
        j["event"] = restored ? "restored" : "lowered";
        j["time"] = format_local_time(at);
        j["sink"] = c.sink;
        if (!c.app.empty()) j["app"] = c.app;
        j["from"] = json_percent(c.from);
        j["to"] = json_percent(c.to);
        j["from_volume"] = server_volume(c.from);
        j["to_volume"] = server_volume(c.to);
        j["why"] = reason_name(c.why);
        if (c.why == VolumeReason::cap) {
            j["max_percent"] = c.max_percent;
            j["times"] = c.times;
        }
        if (c.why == VolumeReason::dose) j["step_percent"] = c.step_percent;
        if (c.why == VolumeReason::dose || c.why == VolumeReason::loud || c.why == VolumeReason::asked) {
            j["level_dba"] = c.level_dba;
            j["limit_dba"] = c.limit_dba;
        }
        std::fprintf(out, "%s\n", dump(j, -1).c_str());
    } else {
        const std::string what = c.app.empty() ? c.sink : c.app + " on " + c.sink;
        std::fprintf(out, "%s  %s %s from %.0f %% to %.0f %%: %s\n", format_clock_time(at).c_str(),
                     restored ? "restored" : "lowered", what.c_str(), 100.0 * c.from, 100.0 * c.to,
                     reason_words(c).c_str());
    }
    std::fflush(out);
}

std::string left_sentence(const VolumeLeft& left) {
    switch (left.why) {
        case VolumeLeft::Why::sink_gone:
            return "sink " + left.sink + " is gone; its volume is left as it was";
        case VolumeLeft::Why::other_channels:
            return "sink " + left.sink + " has other channels now; its volume is left as it is";
        case VolumeLeft::Why::minute_not_loud:
            break;
    }
    return "the last minute on " + left.sink + " was not above 80 dBA; its volume stays at " +
           volume_percent(left.volume);
}

std::string protecting_sentence(double rs2_dba) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "protecting: the volume is lowered at 500 %% of the weekly dose and every 100 %% after, and for "
                  "a second above %s dBA; each notice offers Undo",
                  limit_text(rs2_dba).c_str());
    return text;
}

}  // namespace ovra::tool
