#include "output/report.h"

#include <cmath>
#include <string>

#include "day/day.h"
#include "ovra_ep_internal.h"
#include "time/civil_time.h"

namespace ovra::tool {

double weighted_dbfs(float rms) { return rms > 0 ? 20.0 * std::log10(static_cast<double>(rms)) : -INFINITY; }

Stretch merge(const std::string& name, const std::vector<Stretch>& plays) {
    Stretch m;
    m.name = name;
    for (const Stretch& p : plays) {
        m.rate = &p == &plays.front() || m.rate == p.rate ? p.rate : 0;
        m.device = p.device;
        m.volume = p.volume;
        m.seconds += p.seconds;
        m.accumulated += p.accumulated;
        for (std::size_t k = 0; k < m.seconds_per_step.size(); ++k) m.seconds_per_step[k] += p.seconds_per_step[k];
    }
    if (!plays.empty()) {
        m.first_second = plays.front().first_second;
        m.end_second = plays.back().end_second;
    }
    return m;
}

double mean_score(const Stretch& s) {
    int64_t n = 0;
    for (int64_t k : s.seconds_per_step) n += k;
    return n > 0 ? s.accumulated / static_cast<double>(n) : 0.0;
}

std::string time_to_full(double seconds) {
    if (seconds < 0) return "never at this loudness";
    if (seconds == 0) return "reached";
    return format_duration(seconds);
}

void print_stretch(std::FILE* out, const Stretch& s, const StandardDose& standard, const dose::Sensitivity& sensitivity,
                   const char* heading) {
    std::fprintf(out, "%s %s\n", heading, s.name.c_str());
    // Whole durations as a clock reads them, the seconds exact beside them;
    // a stretch played at more than one rate names none.
    char rate[32];
    if (s.rate > 0) {
        std::snprintf(rate, sizeof rate, "at %d Hz", s.rate);
    } else {
        std::snprintf(rate, sizeof rate, "at mixed rates");
    }
    if (s.seconds >= 59.95) {
        std::fprintf(out, "  duration            %s (%.1f s) %s\n", format_duration(s.seconds).c_str(), s.seconds, rate);
    } else {
        std::fprintf(out, "  duration            %s %s\n", format_duration(s.seconds).c_str(), rate);
    }
    std::fprintf(out, "  per-second scores  ");
    bool any = false;
    for (std::size_t i = 0; i < s.seconds_per_step.size(); ++i) {
        if (s.seconds_per_step[i] == 0) continue;
        std::fprintf(out, " %g:%llds", static_cast<double>(m_Ear_risk_score[i]),
                     static_cast<long long>(s.seconds_per_step[i]));
        any = true;
    }
    std::fprintf(out, "%s\n", any ? "" : " none (under a second)");
    std::fprintf(out, "  accumulated score   %.6f\n", s.accumulated);
    std::fprintf(out, "  dose                %.2f%% of a daily dose\n", dose_percent(dose_units_of(s.accumulated)));
    const double laeq = standard.laeq_dba();
    std::fprintf(out, "  LAeq                %s%s (%s)\n", level_text(laeq).c_str(), std::isfinite(laeq) ? " dBA" : "",
                 sensitivity_text(sensitivity).c_str());
    std::fprintf(out, "  standard dose       %.2f%% of the seven-day allowance\n", standard.week_percent());
}

void print_day(std::FILE* out, const EP_History& day, double score_per_second) {
    std::fprintf(out, "day as of %s\n", format_local_time(from_date_time(day.last_time)).c_str());
    std::fprintf(out, "  day                 %d%% of the daily dose, level %s (%lld units)%s\n", day.percent,
                 level_name(day.state), static_cast<long long>(day.energy_score),
                 day.enable ? "" : ", updates paused");
    std::fprintf(out, "  time to full dose   %s\n", time_to_full(time_to_full_dose(day, score_per_second)).c_str());
}

void print_seconds(std::FILE* out, const std::vector<SecondScore>& seconds, const StandardMeter& standard) {
    std::fprintf(out, "time                       weighted_dBFS     score      dBA\n");
    const auto& levels = standard.seconds();
    for (std::size_t i = 0; i < seconds.size(); ++i) {
        const SecondScore& row = seconds[i];
        const std::string at = format_local_time(static_cast<StandardSeconds>(std::llround(row.at)));
        const std::optional<double> dba = i < levels.size() ? std::optional<double>(levels[i].dba) : std::nullopt;
        std::fprintf(out, "%s  %s\n", at.c_str(), second_columns(row.rms, row.score, dba).c_str());
    }
}

void print_history(std::FILE* out, const EP_History& h) {
    std::fprintf(out, "last update   %s\n", format_local_time(from_date_time(h.last_time)).c_str());
    std::fprintf(out, "day           %d%% of the daily dose, level %s (%lld units)\n", h.percent,
                 level_name(h.state), static_cast<long long>(h.energy_score));
    std::fprintf(out, "current hour  minute %d of 60 (slot %d), hour ring at %d, updates %s\n",
                 h.slot_pos * history::kSecondsPerSlot / 60, h.slot_pos, h.hour_pos, h.enable ? "on" : "paused");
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
                     dose_percent(static_cast<double>(hours[i])));
    }
}

nlohmann::json stretch_json(const Stretch& s, const StandardDose& standard) {
    nlohmann::json steps = nlohmann::json::array();
    for (std::size_t i = 0; i < s.seconds_per_step.size(); ++i) {
        steps.push_back({{"score", m_Ear_risk_score[i]}, {"seconds", s.seconds_per_step[i]}});
    }
    return {{"name", s.name},
            {"rate", s.rate > 0 ? nlohmann::json(s.rate) : nlohmann::json(nullptr)},  // null: mixed rates
            {"duration_s", s.seconds},
            {"score_distribution", steps},
            {"accumulated_score", s.accumulated},
            {"dose_units", dose_units_of(s.accumulated)},
            {"dose_percent", dose_percent(dose_units_of(s.accumulated))},
            {"laeq_dba", dba_json(standard.laeq_dba())},
            {"standard_dose_percent", standard.week_percent()}};
}

nlohmann::json day_json(const EP_History& day, double score_per_second) {
    nlohmann::json j = history_json(day);
    const double t = time_to_full_dose(day, score_per_second);
    // Whole seconds, as the day counts them (the rest is the float steps' noise).
    j["time_to_full_dose_s"] = t < 0 ? nlohmann::json(nullptr) : nlohmann::json(std::llround(t));
    return j;
}

nlohmann::json seconds_json(const std::vector<SecondScore>& seconds, const StandardMeter& standard) {
    nlohmann::json rows = nlohmann::json::array();
    const auto& levels = standard.seconds();
    for (std::size_t i = 0; i < seconds.size(); ++i) {
        const SecondScore& row = seconds[i];
        nlohmann::json j = second_json(row.rms, row.score,
                                       i < levels.size() ? std::optional<double>(levels[i].dba) : std::nullopt);
        j["time"] = format_local_time(static_cast<StandardSeconds>(std::llround(row.at)));
        rows.push_back(std::move(j));
    }
    return rows;
}

nlohmann::json sensitivity_json(const dose::Sensitivity& sensitivity) {
    return {{"db_spl_at_0_dbfs", sensitivity.db_spl}, {"calibrated", sensitivity.calibrated}};
}

std::string sensitivity_text(const dose::Sensitivity& sensitivity) {
    char text[80];
    std::snprintf(text, sizeof text, sensitivity.calibrated ? "calibrated: 0 dBFS(A) is %.1f dBA"
                                                            : "uncalibrated: 0 dBFS(A) taken as %.1f dBA",
                  sensitivity.db_spl);
    return text;
}

nlohmann::json dba_json(double dba) { return std::isfinite(dba) ? nlohmann::json(dba) : nlohmann::json(nullptr); }

std::string level_text(double db, int decimals) {
    if (!std::isfinite(db)) return "silence";
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, db);
    return text;
}

std::string second_columns(float rms, float score, std::optional<double> dba) {
    char text[64];
    std::snprintf(text, sizeof text, "%13s  %8.6f  %7s", level_text(weighted_dbfs(rms), 2).c_str(),
                  static_cast<double>(score), dba ? level_text(*dba).c_str() : "-");
    return text;
}

nlohmann::json second_json(float rms, float score, std::optional<double> dba) {
    return {{"weighted_rms", rms},
            {"weighted_dbfs", dba_json(weighted_dbfs(rms))},
            {"score", score},
            {"dba", dba ? dba_json(*dba) : nlohmann::json(nullptr)}};
}

nlohmann::json history_json(const EP_History& h) {
    return {{"last_time", format_local_time(from_date_time(h.last_time))},
            {"percent", h.percent},
            {"level", level_name(h.state)},
            {"level_code", h.state},
            {"energy_score", h.energy_score},
            {"slot_pos", h.slot_pos},
            {"hour_pos", h.hour_pos},
            {"enabled", h.enable != 0},
            {"hours_oldest_first", hours_oldest_first(h)}};
}

std::string dump(const nlohmann::json& doc, int indent) {
    return doc.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace ovra::tool
