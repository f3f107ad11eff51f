#include "output/live_report.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>

#include "day/day.h"
#include "output/report.h"
#include "ovra_ep.h"

namespace ovra::tool {

MinuteSummary summarize_minute(StandardSeconds at, double wall_seconds, const std::vector<SecondScore>& seconds) {
    MinuteSummary m{at, wall_seconds, 0.0, 0.0};
    const double span = std::max(wall_seconds, static_cast<double>(seconds.size()));
    if (span <= 0) return m;
    for (const SecondScore& s : seconds) {
        m.mean_square += static_cast<double>(s.rms) * static_cast<double>(s.rms);
        m.score_per_second += s.score;
    }
    m.mean_square /= span;
    m.score_per_second /= span;
    return m;
}

namespace {
std::string clock_time(StandardSeconds at) { return format_clock_time(at).substr(0, 5); }
}  // namespace

void print_second(std::FILE* out, bool json, StandardSeconds at, const SecondScore& second,
                  std::optional<double> dba) {
    if (json) {
        nlohmann::json j = second_json(second.rms, second.score, dba);
        j["event"] = "second";
        j["time"] = format_local_time(at);
        std::fprintf(out, "%s\n", dump(j, -1).c_str());
        return;
    }
    const double db = weighted_dbfs(second.rms);
    char weighted[32];
    if (std::isfinite(db)) {
        std::snprintf(weighted, sizeof weighted, "%8.2f dBFS weighted", db);
    } else {
        std::snprintf(weighted, sizeof weighted, "%-22s", "silence");
    }
    char score[32];
    std::snprintf(score, sizeof score, "score %g", static_cast<double>(second.score));
    if (!dba) {
        std::fprintf(out, "%s  %s  %s\n", format_clock_time(at).c_str(), weighted, score);
        return;
    }
    // Where the standard's level of the second is known, in a column of its own.
    std::fprintf(out, "%s  %s  %-14s  %s%s\n", format_clock_time(at).c_str(), weighted, score,
                 level_text(*dba).c_str(), std::isfinite(*dba) ? " dBA" : "");
}

void print_minute(std::FILE* out, bool json, const MinuteSummary& m, const EP_History& day) {
    const double db = m.mean_square > 0 ? 10.0 * std::log10(m.mean_square) : -INFINITY;
    if (json) {
        nlohmann::json j;
        j["event"] = "minute";
        j["time"] = format_local_time(m.at);
        j["seconds"] = m.seconds;
        j["weighted_dbfs"] = std::isfinite(db) ? nlohmann::json(db) : nlohmann::json(nullptr);
        j["score_per_second"] = m.score_per_second;
        j["day_percent"] = day.percent;
        j["level"] = level_name(day.state);
        if (m.standard) {
            j["laeq_dba"] = dba_json(m.standard->laeq_dba);
            j["week_percent"] = m.standard->week_percent;
            j["calibrated"] = m.standard->calibrated;
            if (!m.standard->top_app.empty()) {
                j["app"] = m.standard->top_app;
                j["app_percent"] = 100.0 * m.standard->top_app_share;
            }
        }
        std::fprintf(out, "%s\n", dump(j, -1).c_str());
    } else {
        // The span the line covers: a minute, or the seconds since the start.
        char span[32];
        if (m.seconds >= 59.5) {
            std::snprintf(span, sizeof span, "last minute");
        } else {
            std::snprintf(span, sizeof span, "last %.0f s", m.seconds);
        }
        char loudness[32];
        if (std::isfinite(db)) {
            std::snprintf(loudness, sizeof loudness, "%6.1f dBFS weighted", db);
        } else {
            std::snprintf(loudness, sizeof loudness, "%-19s", "silence");
        }
        std::string standard;
        if (m.standard) {
            char text[80];
            if (std::isfinite(m.standard->laeq_dba)) {
                std::snprintf(text, sizeof text, "  %5.1f dBA%s  week %6.2f%%", m.standard->laeq_dba,
                              m.standard->calibrated ? "" : " (est.)", m.standard->week_percent);
            } else {
                std::snprintf(text, sizeof text, "  silence  week %6.2f%%", m.standard->week_percent);
            }
            standard = text;
            if (!m.standard->top_app.empty()) {
                std::snprintf(text, sizeof text, "  mostly %s (%.0f %%)", m.standard->top_app.c_str(),
                              100.0 * m.standard->top_app_share);
                standard += text;
            }
        }
        std::fprintf(out, "%s  %-11s  %s  score %.4f a second  day %3d%%  level %s%s\n", clock_time(m.at).c_str(), span,
                     loudness, m.score_per_second, day.percent, level_name(day.state), standard.c_str());
    }
    std::fflush(out);
}

void print_level_change(std::FILE* out, bool json, StandardSeconds at, int32_t from, int32_t to,
                        const EP_History& day) {
    if (json) {
        nlohmann::json j;
        j["event"] = "level";
        j["time"] = format_local_time(at);
        j["from"] = level_name(from);
        j["to"] = level_name(to);
        j["day_percent"] = day.percent;
        std::fprintf(out, "%s\n", dump(j, -1).c_str());
    } else {
        std::fprintf(out, "%s  level %s -> %s  day %d%%\n", clock_time(at).c_str(), level_name(from), level_name(to),
                     day.percent);
    }
    std::fflush(out);
}

std::string limit_text(double limit_dba) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", limit_dba);
    return text;
}

std::string above_text(double dba, double limit_dba) {
    char text[32];
    for (int decimals = 1;; ++decimals) {
        std::snprintf(text, sizeof text, "%.*f", decimals, dba);
        if (decimals >= 6 || std::strtod(text, nullptr) > limit_dba) return text;
    }
}

void print_dose_step(std::FILE* out, bool json, StandardSeconds at, const dose::DoseStepReached& step) {
    if (json) {
        nlohmann::json j;
        j["event"] = "dose_step";
        j["time"] = format_local_time(at);
        j["step_percent"] = 100 * step.step;
        j["week_percent"] = step.percent;
        std::fprintf(out, "%s\n", dump(j, -1).c_str());
    } else {
        std::fprintf(out, "%s  the last seven days have reached %d %% of the weekly sound dose (now %.1f %%)\n",
                     clock_time(at).c_str(), 100 * step.step, step.percent);
    }
    std::fflush(out);
}

void print_loud_second(std::FILE* out, bool json, StandardSeconds at, const std::string& sink,
                       const dose::LoudSecond& loud) {
    if (json) {
        nlohmann::json j;
        j["event"] = "loud_second";
        j["time"] = format_local_time(at);
        j["sink"] = sink;
        j["device"] = loud.device;
        j["dba"] = loud.dba;
        j["limit_dba"] = loud.limit_dba;
        j["notice"] = loud.notify;
        std::fprintf(out, "%s\n", dump(j, -1).c_str());
    } else {
        std::fprintf(out, "%s  loud: %s played a second at %s dBA, above the limit of %s dBA\n",
                     format_clock_time(at).c_str(), sink.c_str(), above_text(loud.dba, loud.limit_dba).c_str(),
                     limit_text(loud.limit_dba).c_str());
    }
    std::fflush(out);
}

void print_loud_minute(std::FILE* out, StandardSeconds at, const std::string& sink, StandardSeconds minute,
                       int32_t seconds, double loudest_dba, double limit_dba) {
    std::fprintf(out, "%s  loud: %s played %d seconds above the limit of %.0f dBA in the minute from %s, the loudest at %.1f dBA\n",
                 format_clock_time(at).c_str(), sink.c_str(), seconds, limit_dba, clock_time(minute).c_str(), loudest_dba);
    std::fflush(out);
}

namespace {

std::string path_words(const SinkPath& p) {
    const std::string device = p.device == EP_DEVICE_BT_HEADSET
                                   ? "a Bluetooth headset at volume step " + std::to_string(p.volume)
                                   : "an earphone";
    return device + ", " + std::to_string(p.rate) + " Hz";
}

// What decided the kind, in words.
constexpr std::array<const char*, 5> kEvidenceWords = {
    "its port says so", "its form factor says so", "nothing says what it is, so it is counted as an ear",
    "as devices.toml says", "as --device says"};

std::string evidence_words(dose::SinkEvidence e) { return kEvidenceWords.at(static_cast<std::size_t>(e)); }

std::string calibration_words(const std::string& sink, const SinkPath& p) {
    if (p.sensitivity_db) {
        char text[64];
        std::snprintf(text, sizeof text, "calibrated: %.1f dB SPL at 0 dBFS(A)", *p.sensitivity_db);
        return text;
    }
    return "uncalibrated: its dBA are estimated (`ovra-ep devices set " + sink + " --sensitivity DB` calibrates it)";
}

std::string with_reason(const std::string& what, const std::string& reason) {
    return reason.empty() ? what : what + ": " + reason;
}

std::string silence_goes_on(int retry_seconds) {
    return "; the day goes on as silence, trying again every " + std::to_string(retry_seconds) + " s";
}

}  // namespace

void say(const std::string& text) {
    std::fprintf(stderr, "ovra-ep: %s\n", text.c_str());
    std::fflush(stderr);
}

std::string link_sentence(const link::Event& event) {
    return std::visit(
        [](const auto& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, link::Metering>) {
                if (e.path.kind == dose::SinkKind::speaker) {
                    return "metering " + e.sink + " as a loudspeaker: no dose (" + evidence_words(e.path.evidence) + ")";
                }
                return "metering " + e.sink + " as " + path_words(e.path) +
                       (e.volume_applied_here ? " (its volume applied here)" : "") + "; " +
                       evidence_words(e.path.evidence) + "; " + calibration_words(e.sink, e.path);
            } else if constexpr (std::is_same_v<T, link::Unreachable>) {
                return with_reason("cannot reach the sound server", e.reason) + silence_goes_on(e.retry_seconds);
            } else if constexpr (std::is_same_v<T, link::WentAway>) {
                return with_reason("the sound server went away", e.reason) + silence_goes_on(e.retry_seconds);
            } else if constexpr (std::is_same_v<T, link::Back>) {
                return "the sound server is back";
            } else if constexpr (std::is_same_v<T, link::NoDefaultSink>) {
                return "the sound server has no default sink; waiting for one";
            } else if constexpr (std::is_same_v<T, link::NoSuchSink>) {
                return "the sound server (" + e.server + ") has no sink " + e.sink +
                       "; waiting for it (`pactl list sinks short` lists its sinks)";
            } else if constexpr (std::is_same_v<T, link::SinkGone>) {
                return "sink " + e.sink + " is gone; waiting for it";
            } else if constexpr (std::is_same_v<T, link::VolumeRefused>) {
                return with_reason("the sound server did not set the volume of sink " + e.sink, e.reason);
            } else if constexpr (std::is_same_v<T, link::LookupRefused>) {
                return with_reason("the sound server did not list its sinks", e.reason) +
                       "; they are looked up again at its next change";
            } else if constexpr (std::is_same_v<T, link::ChangesUnreported>) {
                return with_reason("the sound server does not report its changes", e.reason) +
                       "; a new default sink, a volume or a sink come or gone is not followed until it is reached again";
            } else {
                static_assert(std::is_same_v<T, link::Refused>);
                return with_reason("the sound server does not record sink " + e.sink, e.reason) +
                       "; trying again every " + std::to_string(e.retry_seconds) + " s";
            }
        },
        event);
}

std::string no_such_sink_error(const link::NoSuchSink& e) {
    return "--sink " + e.sink + ": the sound server (" + e.server +
           ") has no such sink; `pactl list sinks short` lists its sinks";
}

}  // namespace ovra::tool
