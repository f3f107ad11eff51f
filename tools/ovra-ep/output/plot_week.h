// The standard's week as a picture: a bar a day in percent of the week's
// allowance, each device's share stacked, against the 100 % line, and each
// day's loudest minute marked on a dBA axis of its own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "output/plot_canvas.h"

namespace ovra::tool {

// One 24 hours of the standard's week as the picture shows it.
struct WeekPlotDay {
    std::string label;  // which day it is ("a day before")
    std::string from;   // when it began, as people read it ("26 Dec 21:03")
    // Its dose by device, in percent of the week's allowance, in the order of
    // WeekPlot::devices.
    std::vector<double> percent_by_device;
    // Its loudest minute: when it began (the local clock, "14:32") and its
    // LAeq over the minute, in dBA; none for a day without sound.
    std::optional<std::pair<std::string, double>> loudest_minute;
};

// The stacks one bar holds at most: the week's largest devices, the rest
// (when there are more) as one.
inline constexpr std::size_t kWeekPlotDevices = kDeviceColourCount;

struct WeekPlot {
    std::string title;                 // the week's end and its sum
    std::vector<std::string> devices;  // the stacks' names, the lowest first; at most kWeekPlotDevices
    std::vector<WeekPlotDay> days;     // the oldest first
};

// Draws `week` into `path` (checked by check_plot_path before): throws
// std::runtime_error naming the file when it cannot be drawn.
void plot_week(const std::string& path, const WeekPlot& week);

}  // namespace ovra::tool
