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

// The standard's side of a minute: its A-weighted level and the week's dose.
struct StandardMinute {
    double laeq_dba;     // the minute's equivalent level at the ear; -inf for silence
    double week_percent; // the seven-day dose, 100 = the allowance
    bool calibrated;     // whether the device's sensitivity was set, or estimated
};

struct MinuteSummary {
    StandardSeconds at;      // when, on the library's clock
    double seconds;          // wall-clock seconds it covers
    double mean_square;      // weighted energy over them, 1.0 = full scale (no audio counts as silence)
    double score_per_second; // per-second scores summed over them, per second
    std::optional<StandardMinute> standard = std::nullopt;
};

// The summary of the per-second results metered over `wall_seconds`.
MinuteSummary summarize_minute(StandardSeconds at, double wall_seconds, const std::vector<SecondScore>& seconds);

// One second's result, printed at `at` (shown as local time).
void print_second(std::FILE* out, bool json, StandardSeconds at, const SecondScore& second);
void print_minute(std::FILE* out, bool json, const MinuteSummary& m, const EP_History& day);
void print_level_change(std::FILE* out, bool json, StandardSeconds at, int32_t from, int32_t to,
                        const EP_History& day);

// The standard's warnings: the seven-day dose at a step (100 %, 200 %, ...),
// and a second louder than RS2 on `sink`.
void print_dose_step(std::FILE* out, bool json, StandardSeconds at, const dose::DoseStepReached& step);
void print_loud_second(std::FILE* out, bool json, StandardSeconds at, const std::string& sink,
                       const dose::LoudSecond& loud);

// Why the listener changed a sink's volume: its cap, the week's dose at a
// step, a second above RS2, the person's "Lower the volume", or their "Undo".
enum class VolumeReason { cap, dose, loud, asked, undo };

// The name a reason has in JSON ("max-volume", "dose", "loud", "asked", "undo").
const char* reason_name(VolumeReason why);

struct VolumeChange {
    std::string sink;
    double from = 0, to = 0;  // the loudest channel, 1.0 = 100 %
    VolumeReason why = VolumeReason::cap;
    double level_dba = 0;     // dose, asked: the last minute's level; loud: the second's
    double limit_dba = 0;     // what it was lowered for
    int32_t step_percent = 0; // dose: the step reached
    int32_t max_percent = 0;  // cap: the cap
    int32_t times = 1;        // cap: how often it was held since it was last said, this one included
};

// A change the listener made: "lowered" or, for an Undo, "restored".
void print_volume_change(std::FILE* out, bool json, StandardSeconds at, const VolumeChange& change);

// One line for the person on standard error, "ovra-ep: TEXT", flushed.
void say(const std::string& text);

// What the sound server link tells, in words: the one place they are made.
std::string link_sentence(const link::Event& event);
// A named sink that the server does not have, when the run starts: refused.
std::string no_such_sink_error(const link::NoSuchSink& event);

}  // namespace ovra::tool
