// Pictures of a run and of a saved day, drawn with PLplot into SVG or PNG.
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

// One 24 hours of the standard's week as the picture shows it.
struct WeekPlotDay {
    std::string label;  // which day it is ("yesterday")
    std::string from;   // when it began, as people read it ("26 Dec 21:03")
    // Its dose by device, in percent of the week's allowance, the largest
    // device of the week first.
    std::vector<double> percent_by_device;
    // Its loudest minute: when it began (the local clock, "14:32") and its
    // LAeq over the minute, in dBA; none for a day without sound.
    std::optional<std::pair<std::string, double>> loudest_minute;
};

// The stacks one bar holds at most: the week's largest devices, the rest
// (when there are more) as one.
inline constexpr std::size_t kWeekPlotDevices = 7;

struct WeekPlot {
    std::string title;                 // the week's end and its sum
    std::vector<std::string> devices;  // the stacks' names, in percent_by_device's order; at most kWeekPlotDevices
    std::vector<WeekPlotDay> days;     // the oldest first
};

// The week as bars, one a day, each stacked by device, against the 100 %
// line of the allowance; each day's loudest minute marked on a dBA axis.
void plot_week(const std::string& path, const WeekPlot& week);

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
