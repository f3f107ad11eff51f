// What a run says, for people (text) and for scripts (JSON). Every figure is
// the state it names: a stretch's own dose, the day as the history holds it.
#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "session/session.h"
#include "session/standard_meter.h"

namespace ovra::tool {

// What a --volume given for an earphone is told, by every command that meters.
inline constexpr const char* kVolumeUnusedWarning =
    "--volume applies to a Bluetooth headset only; the earphone is metered as the samples are";

// Several plays of one input, or a whole run, as one stretch (rate 0 when
// they were played at different rates).
Stretch merge(const std::string& name, const std::vector<Stretch>& plays);

// The mean per-second score of a stretch (0 when it closed no second).
double mean_score(const Stretch& s);

// A time to a full dose for people: a duration, "reached" or "never at this loudness".
std::string time_to_full(double seconds);

// The stretch with the standard's figures for it beside the library's.
void print_stretch(std::FILE* out, const Stretch& s, const StandardDose& standard, const dose::Sensitivity& sensitivity,
                   const char* heading);
void print_day(std::FILE* out, const EP_History& day, double score_per_second);
// The library's seconds, each with the standard's level of the same second.
void print_seconds(std::FILE* out, const std::vector<SecondScore>& seconds, const StandardMeter& standard);
void print_history(std::FILE* out, const EP_History& day);

nlohmann::json stretch_json(const Stretch& s, const StandardDose& standard);
nlohmann::json day_json(const EP_History& day, double score_per_second);
nlohmann::json seconds_json(const std::vector<SecondScore>& seconds, const StandardMeter& standard);
// What the standard's levels were taken at: {"db_spl_at_0_dbfs", "calibrated"}.
nlohmann::json sensitivity_json(const dose::Sensitivity& sensitivity);
// How a text output says what its dBA stand on: "calibrated: 0 dBFS(A) is
// 96.0 dBA" or "uncalibrated: 0 dBFS(A) taken as 110.0 dBA".
std::string sensitivity_text(const dose::Sensitivity& sensitivity);
// A level in dBA as JSON: null for silence.
nlohmann::json dba_json(double dba);
// A level as text, with `decimals` after the point: "silence" for digital
// silence (-inf), where JSON has null.
std::string level_text(double db, int decimals = 1);
// One second's columns, as `meter --per-second` and `listen --per-second`
// print them: weighted dBFS, score, dBA (none: "-", the level not known).
std::string second_columns(float rms, float score, std::optional<double> dba);
// One second as JSON: {"weighted_rms", "weighted_dbfs", "score", "dba"}.
nlohmann::json second_json(float rms, float score, std::optional<double> dba);
nlohmann::json history_json(const EP_History& day);

// A JSON document as text, with any byte sequence that is not UTF-8 (a file
// name, say) replaced rather than refused.
std::string dump(const nlohmann::json& doc, int indent);

// The weighted level of a window in dBFS (-inf for silence).
double weighted_dbfs(float rms);

}  // namespace ovra::tool
