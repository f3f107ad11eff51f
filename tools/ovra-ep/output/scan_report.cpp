#include "output/scan_report.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "day/day.h"
#include "ovra_ep_internal.h"
#include "output/report.h"
#include "session/standard_meter.h"
#include "time/civil_time.h"

namespace ovra::tool {

namespace {

// Plays of the track that make one full daily dose; negative when none would.
double plays_to_full_dose(const TrackResult& r) {
    return r.dose_units > 0 ? static_cast<double>(history::kFullDose) / static_cast<double>(r.dose_units) : -1.0;
}

std::string csv_field(const std::string& s) {
    if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

// Every byte as two lowercase hex digits.
std::string hex_bytes(const std::string& s) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : s) {
        const auto b = static_cast<unsigned char>(c);
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

// The standard's figures of one play of the track (or of the whole scan).
StandardDose standard_of(const TrackResult& r) { return {r.standard_energy_pa2s, r.seconds}; }

}  // namespace

TrackResult scan_total(const std::vector<TrackResult>& rows) {
    TrackResult t;
    t.path = "total";
    std::size_t failed = 0;
    for (const TrackResult& r : rows) {
        if (!r.error.empty()) ++failed;
        t.seconds += r.seconds;
        t.accumulated += r.accumulated;
        t.dose_units += r.dose_units;
        t.standard_energy_pa2s += r.standard_energy_pa2s;
        t.max_score = std::max(t.max_score, r.max_score);
        for (std::size_t k = 0; k < t.seconds_per_step.size(); ++k) t.seconds_per_step[k] += r.seconds_per_step[k];
    }
    t.rate = 0;
    t.channels = 0;
    if (failed > 0) t.error = std::to_string(failed) + " of " + std::to_string(rows.size()) + " tracks failed";
    return t;
}

void print_scan_table(std::FILE* out, const std::vector<TrackResult>& rows, const TrackResult& total,
                      const dose::Sensitivity& sensitivity) {
    // The widest score step, 0.078125, takes eight places.
    std::fprintf(out, "%10s %6s %2s %12s %9s %11s %8s %9s %8s  %s\n", "duration", "rate", "ch", "score", "dose %",
                 "plays/dose", "LAeq dBA", "week %", "max", "track");
    const auto row = [&](const TrackResult& r, bool is_total) {
        if (!r.error.empty() && !is_total) {
            std::fprintf(out, "%10s %6s %2s %12s %9s %11s %8s %9s %8s  %s: %s\n", "-", "-", "-", "-", "-", "-", "-", "-",
                         "-", r.path.c_str(), r.error.c_str());
            return;
        }
        const StandardDose standard = standard_of(r);
        char plays[32];
        const double n = plays_to_full_dose(r);
        if (n < 0) {
            std::snprintf(plays, sizeof plays, "never");
        } else {
            std::snprintf(plays, sizeof plays, "%.1f", n);
        }
        std::fprintf(out, "%10s %6s %2s %12.4f %9.2f %11s %8s %9.2f %8g  %s%s%s\n", format_duration(r.seconds).c_str(),
                     is_total ? "" : std::to_string(r.rate).c_str(), is_total ? "" : std::to_string(r.channels).c_str(),
                     r.accumulated, dose_percent(static_cast<double>(r.dose_units)), plays,
                     level_text(standard.laeq_dba()).c_str(),
                     standard.week_percent(), static_cast<double>(r.max_score), r.path.c_str(),
                     r.error.empty() && r.note.empty() ? "" : ", ", r.error.empty() ? r.note.c_str() : r.error.c_str());
    };
    for (const TrackResult& r : rows) row(r, false);
    row(total, true);
    std::fprintf(out, "LAeq and week %%: the standard's level of one play and its share of the seven-day allowance "
                      "(%s)\n", sensitivity_text(sensitivity).c_str());
}

void print_scan_csv(std::FILE* out, const std::vector<TrackResult>& rows, const TrackResult& total,
                    const dose::Sensitivity& sensitivity) {
    std::fprintf(out, "path,duration_s,rate,channels,accumulated_score,dose_percent,plays_to_full_dose,max_score,"
                      "error,note,laeq_dba,standard_dose_percent,sensitivity_db,calibrated\n");
    const auto row = [&](const TrackResult& r) {
        const double n = plays_to_full_dose(r);
        const StandardDose standard = standard_of(r);
        const double laeq = standard.laeq_dba();
        char level[32] = "";
        if (std::isfinite(laeq)) std::snprintf(level, sizeof level, "%.2f", laeq);
        std::fprintf(out, "%s,%.3f,%d,%d,%.6f,%.2f,%s,%g,%s,%s,%s,%.4f,%.1f,%s\n", csv_field(r.path).c_str(), r.seconds,
                     r.rate, r.channels, r.accumulated, dose_percent(static_cast<double>(r.dose_units)),
                     n < 0 ? "" : std::to_string(n).c_str(), static_cast<double>(r.max_score),
                     csv_field(r.error).c_str(), csv_field(r.note).c_str(), level, standard.week_percent(),
                     sensitivity.db_spl, sensitivity.calibrated ? "true" : "false");
    };
    for (const TrackResult& r : rows) row(r);
    row(total);
}

namespace {

nlohmann::json row_json(const TrackResult& r) {
    nlohmann::json steps = nlohmann::json::array();
    for (std::size_t i = 0; i < r.seconds_per_step.size(); ++i) {
        steps.push_back({{"score", m_Ear_risk_score[i]}, {"seconds", r.seconds_per_step[i]}});
    }
    const double n = plays_to_full_dose(r);
    return nlohmann::json{{"path", r.path},
                          {"error", r.error.empty() ? nlohmann::json(nullptr) : nlohmann::json(r.error)},
                          {"note", r.note.empty() ? nlohmann::json(nullptr) : nlohmann::json(r.note)},
                          {"duration_s", r.seconds},
                          {"rate", r.rate},
                          {"channels", r.channels},
                          {"accumulated_score", r.accumulated},
                          {"dose_units", r.dose_units},
                          {"dose_percent", dose_percent(static_cast<double>(r.dose_units))},
                          {"plays_to_full_dose", n < 0 ? nlohmann::json(nullptr) : nlohmann::json(n)},
                          {"max_score", r.max_score},
                          {"laeq_dba", dba_json(standard_of(r).laeq_dba())},
                          {"standard_dose_percent", standard_of(r).week_percent()},
                          {"score_distribution", steps}};
}

}  // namespace

nlohmann::json track_json(const TrackResult& r) {
    nlohmann::json row = row_json(r);
    row["path_bytes"] = hex_bytes(r.path);  // the name exactly, where "path" may show U+FFFD
    return row;
}

nlohmann::json scan_json(const std::vector<TrackResult>& rows, const TrackResult& total,
                         const dose::Sensitivity& sensitivity) {
    nlohmann::json tracks = nlohmann::json::array();
    for (const TrackResult& r : rows) tracks.push_back(track_json(r));
    return {{"tracks", tracks}, {"total", row_json(total)}, {"sensitivity", sensitivity_json(sensitivity)}};
}

}  // namespace ovra::tool
