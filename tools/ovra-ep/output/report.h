// What a run says, for people (text) and for scripts (JSON). Every figure is
// the state it names: a stretch's own dose, the day as the history holds it.
#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "session/session.h"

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

void print_stretch(std::FILE* out, const Stretch& s, const char* heading);
void print_day(std::FILE* out, const EP_History& day, double score_per_second);
void print_seconds(std::FILE* out, const std::vector<SecondScore>& seconds);
void print_history(std::FILE* out, const EP_History& day);

nlohmann::json stretch_json(const Stretch& s);
nlohmann::json day_json(const EP_History& day, double score_per_second);
nlohmann::json seconds_json(const std::vector<SecondScore>& seconds);
nlohmann::json history_json(const EP_History& day);

// A JSON document as text, with any byte sequence that is not UTF-8 (a file
// name, say) replaced rather than refused.
std::string dump(const nlohmann::json& doc, int indent);

// The weighted level of a window in dBFS (-inf for silence).
double weighted_dbfs(float rms);

}  // namespace ovra::tool
