// Pictures of a run and of a saved day, drawn with PLplot into SVG or PNG
// (the week's: output/plot_week.h).
// Drawing happens in a child process: a failure inside the plotting library
// becomes an error message here, never the end of the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "session/session.h"
#include "time/civil_time.h"

namespace ovra::tool {

// Throws InputError for a file name that is neither .svg nor .png, or one
// whose directory does not take a new file.
void check_plot_path(const std::string& path);

// The per-second weighted score above; under it the standard's level of the
// same seconds in dBA (`dba[i]` the second of `seconds[i]`, -inf for silence;
// one more: the second still open at the end); below, the day's percentage
// with the level bands. `title` names what was played and how.
void plot_run(const std::string& path, const std::string& title, const std::vector<SecondScore>& seconds,
              const std::vector<double>& dba, const std::vector<DayPoint>& day);

// The standard's level beside a saved day: for each of its hours (oldest
// first) the LAeq of the seconds that had sound, in dBA (-inf: none), or, when
// there are none to show, why (`note`).
struct HourLevels {
    std::vector<double> dba;
    std::string note;
};

// The 24 hours of a saved history as bars, in percent of a daily dose, each
// under the clock hour it covers; the standard's level of each hour marked on
// a dBA axis.
void plot_history(const std::string& path, const EP_History& day, const HourLevels& standard);

// When each of a saved day's hours (oldest first) began, on its clock.
std::vector<StandardSeconds> hour_starts(const EP_History& day);

}  // namespace ovra::tool
