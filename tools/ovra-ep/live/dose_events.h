// What the live dose hands out for each second it closes, as typed events in
// the order they came: a second heard at the ear, every second louder than
// RS2 (with whether a notice is due), the week's dose at a step. The
// listener prints and notifies them; the protection acts on them.
#pragma once

#include <optional>
#include <variant>

#include "live/app_shares.h"
#include "ovra_dose/warnings.h"
#include "sources/server/sink_path.h"
#include "time/civil_time.h"

namespace ovra::tool {

// A second with sound that reached the ear from `path`'s sink, ending at
// `at` on the session's clock, shown as `shown`.
struct SecondHeard {
    SinkPath path;
    double at = 0;
    double dba = 0;
    StandardSeconds shown = 0;
};

// A second above RS2 on `path`'s sink; `loud.notify` when a notice is due.
struct LoudSecond {
    SinkPath path;
    dose::LoudSecond loud;
    StandardSeconds shown = 0;
};

// The week's dose reached a step, in the second shown as `shown`, on
// `path`'s sink (the one metered then; empty when none is); the
// application that gave most of the week.
struct DoseStep {
    dose::DoseStepReached step;
    SinkPath path;
    StandardSeconds shown = 0;
    std::optional<TopApp> top = std::nullopt;
};

using DoseEvent = std::variant<SecondHeard, LoudSecond, DoseStep>;

}  // namespace ovra::tool
