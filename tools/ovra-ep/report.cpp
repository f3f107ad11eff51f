#include "report.h"

#include <cmath>
#include <string>

#include "civil_time.h"

namespace ovra::tool {

const char* level_name(int32_t level) {
    switch (level) {
        case EP_LEVEL_LOW: return "low";
        case EP_LEVEL_MID: return "mid";
        case EP_LEVEL_HIGH: return "high";
        default: return "unknown";
    }
}

namespace {

double rms_dbfs(double rms) { return rms > 0 ? 20.0 * std::log10(rms) : -INFINITY; }

std::string time_to_full(double seconds) {
    if (seconds < 0) return "never at this loudness";
    if (seconds == 0) return "reached";
    return format_duration(seconds);
}

}  // namespace

void print_summary(std::FILE* out, const Summary& s, const char* heading) {
    std::fprintf(out, "%s %s\n", heading, s.name.c_str());
    std::fprintf(out, "  duration            %s (%.1f s at %d Hz)\n", format_duration(s.seconds).c_str(), s.seconds,
                 s.rate);
    std::fprintf(out, "  per-second scores  ");
    bool any = false;
    for (int i = 0; i < 11; ++i) {
        if (s.windows[i] == 0) continue;
        std::fprintf(out, " %g:%llds", static_cast<double>(m_Ear_risk_score[i]),
                     static_cast<long long>(s.windows[i]));
        any = true;
    }
    std::fprintf(out, "%s\n", any ? "" : " none (under a second)");
    std::fprintf(out, "  accumulated score   %.6f\n", s.accumulated);
    std::fprintf(out, "  day                 %d%% of the daily dose, level %s (%lld units)\n", s.percent,
                 level_name(s.level), static_cast<long long>(s.energy));
    std::fprintf(out, "  time to full dose   %s\n", time_to_full(s.time_to_full_dose).c_str());
}

void print_seconds(std::FILE* out, const std::vector<SecondScore>& seconds) {
    std::fprintf(out, "time                 rms_dBFS     score\n");
    for (const SecondScore& row : seconds) {
        std::fprintf(out, "%s  %8.2f  %8.6f\n", format_iso8601(row.at).c_str(), rms_dbfs(row.rms),
                     static_cast<double>(row.score));
    }
}

std::vector<int64_t> hours_oldest_first(const EP_History& h) {
    std::vector<int64_t> hours;
    const int32_t start = h.hour_pos > 22 ? 0 : h.hour_pos;  // the bucket the next roll-over reuses
    for (int i = 0; i < 23; ++i) hours.push_back(h.hour_energy[(start + i) % 23]);
    int64_t current = 0;
    for (int32_t i = 0; i < h.slot_pos && i < 600; ++i) current += h.slot_energy[i];
    hours.push_back(current);
    return hours;
}

void print_history(std::FILE* out, const EP_History& h) {
    std::fprintf(out, "last update   %s\n", format_iso8601(from_date_time(h.last_time)).c_str());
    std::fprintf(out, "day           %d%% of the daily dose, level %s (%lld units)\n", h.percent,
                 level_name(h.state), static_cast<long long>(h.energy_score));
    std::fprintf(out, "current hour  minute %d of 60 (slot %d), hour ring at %d, updates %s\n", h.slot_pos / 10,
                 h.slot_pos, h.hour_pos, h.enable ? "on" : "paused");
    std::fprintf(out, "\nhour   dose units   %% of a day\n");
    const auto hours = hours_oldest_first(h);
    for (std::size_t i = 0; i < hours.size(); ++i) {
        const long ago = static_cast<long>(hours.size() - 1 - i);
        char label[8];
        if (ago == 0) {
            std::snprintf(label, sizeof label, "now");
        } else {
            std::snprintf(label, sizeof label, "-%ldh", ago);
        }
        std::fprintf(out, "%-5s  %12lld   %7.2f\n", label, static_cast<long long>(hours[i]),
                     100.0 * static_cast<double>(hours[i]) / EP_FULL_DOSE);
    }
}

nlohmann::json summary_json(const Summary& s) {
    nlohmann::json steps = nlohmann::json::array();
    for (int i = 0; i < 11; ++i) steps.push_back({{"score", m_Ear_risk_score[i]}, {"seconds", s.windows[i]}});
    return {{"name", s.name},
            {"rate", s.rate},
            {"duration_s", s.seconds},
            {"score_distribution", steps},
            {"accumulated_score", s.accumulated},
            {"percent", s.percent},
            {"level", level_name(s.level)},
            {"level_code", s.level},
            {"energy_score", s.energy},
            {"time_to_full_dose_s", s.time_to_full_dose < 0 ? nlohmann::json(nullptr) : nlohmann::json(s.time_to_full_dose)}};
}

nlohmann::json seconds_json(const std::vector<SecondScore>& seconds) {
    nlohmann::json rows = nlohmann::json::array();
    for (const SecondScore& row : seconds) {
        const double db = rms_dbfs(row.rms);
        rows.push_back({{"time", format_iso8601(row.at)},
                        {"rms_dbfs", std::isfinite(db) ? nlohmann::json(db) : nlohmann::json(nullptr)},
                        {"score", row.score}});
    }
    return rows;
}

nlohmann::json history_json(const EP_History& h) {
    return {{"last_time", format_iso8601(from_date_time(h.last_time))},
            {"percent", h.percent},
            {"level", level_name(h.state)},
            {"level_code", h.state},
            {"energy_score", h.energy_score},
            {"slot_pos", h.slot_pos},
            {"hour_pos", h.hour_pos},
            {"enabled", h.enable != 0},
            {"hours_oldest_first", hours_oldest_first(h)}};
}

}  // namespace ovra::tool
