// Pictures of a run and of a saved day, drawn with PLplot into SVG or PNG.
#pragma once

#include <string>
#include <vector>

#include "host_session.h"

namespace ovra::tool {

// Throws InputError for a file name that is neither .svg nor .png.
void check_plot_name(const std::string& path);

// Per-second score above, the day's percentage with the level bands below,
// over simulated time.
void plot_run(const std::string& path, const std::vector<SecondScore>& seconds, const std::vector<DayPoint>& day);

// The 24 hours of a saved history as bars, in percent of a daily dose.
void plot_history(const std::string& path, const EP_History& block);

}  // namespace ovra::tool
