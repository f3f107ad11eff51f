// What a listening host prints as the day goes on: a line a minute (the time,
// the last minute's weighted loudness and score, the day's percentage and
// level) and a line at every change of level, as text or one JSON object a
// line; and, for people, what the sound server link tells.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "ovra_dose/warnings.h"

#include "time/civil_time.h"
#include "session/session.h"
#include "sources/server/link_events.h"

namespace ovra::tool {

struct MinuteSummary {
    StandardSeconds at;      // when, on the library's clock
    double seconds;          // wall-clock seconds it covers
    double mean_square;      // weighted energy over them, 1.0 = full scale (no audio counts as silence)
    double score_per_second; // per-second scores summed over them, per second
    std::optional<StandardMinute> standard = std::nullopt;
};

// The summary of the per-second results metered over `wall_seconds`.
MinuteSummary summarize_minute(StandardSeconds at, double wall_seconds, const std::vector<SecondScore>& seconds);

// One second's result, printed at `at` (shown as local time), with the
// standard's level of the same second where it is known (-inf: silence).
void print_second(std::FILE* out, bool json, StandardSeconds at, const SecondScore& second,
                  std::optional<double> dba);
void print_minute(std::FILE* out, bool json, const MinuteSummary& m, const EP_History& day);
void print_level_change(std::FILE* out, bool json, StandardSeconds at, int32_t from, int32_t to,
                        const EP_History& day);

// The standard's warnings: the seven-day dose at a step (100 %, 200 %, ...),
// and a second louder than RS2 on `sink` (JSON: every one, `notice` when it
// is due one; text: a device's first in a minute, the rest folded).
void print_dose_step(std::FILE* out, bool json, StandardSeconds at, const dose::DoseStepReached& step);
// A limit as people write it (85, 100, 92.5); a level above it with the
// fewest decimals (one at least) that still read above it: 100.04, not 100.0.
std::string limit_text(double limit_dba);
std::string above_text(double dba, double limit_dba);
void print_loud_second(std::FILE* out, bool json, StandardSeconds at, const std::string& sink,
                       const dose::LoudSecond& loud);
// The text line of `sink`'s minute from `minute`: its `seconds` above the
// limit (the first, told at once, included) and the loudest; printed at `at`.
void print_loud_minute(std::FILE* out, StandardSeconds at, const std::string& sink, StandardSeconds minute,
                       int32_t seconds, double loudest_dba, double limit_dba);

// One line for the person on standard error, "ovra-ep: TEXT", flushed.
void say(const std::string& text);

// What the sound server link tells, in words: the one place they are made.
std::string link_sentence(const link::Event& event);
// A named sink that the server does not have, when the run starts: refused.
std::string no_such_sink_error(const link::NoSuchSink& event);

}  // namespace ovra::tool
