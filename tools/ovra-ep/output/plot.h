// Pictures of a run and of a saved day, drawn with PLplot into SVG or PNG.
// Drawing happens in a child process: a failure inside the plotting library
// becomes an error message here, never the end of the program.
#pragma once

#include <string>
#include <vector>

#include "session/session.h"

namespace ovra::tool {

// Throws InputError for a file name that is neither .svg nor .png, or one
// whose directory does not take a new file.
void check_plot_path(const std::string& path);

// The per-second weighted score above; below, the day's percentage with the
// level bands. `title` names what was played and how.
void plot_run(const std::string& path, const std::string& title, const std::vector<SecondScore>& seconds,
              const std::vector<DayPoint>& day);

// The 24 hours of a saved history as bars, in percent of a daily dose, each
// under the clock hour it covers.
void plot_history(const std::string& path, const EP_History& day);

}  // namespace ovra::tool
