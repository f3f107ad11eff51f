#include "cli/file_run_options.h"

#include <string>

#include "cli/device_options.h"
#include "cli/range_check.h"
#include "cli/sensitivity_option.h"

namespace ovra::tool {

void add_file_run_options(CLI::App& cmd, FileRunOptions& o) {
    add_device_options(cmd, o.device, false);
    add_sensitivity_option(cmd, o.sensitivity);
    cmd.add_option("--block", o.block,
                   "Frames per block handed to the meter (a block is cut where a six-second step of the clock "
                   "ends, as a phone's update timer falls between its blocks)")
        ->check(in_range(1, 1 << 20, "frames", true))
        ->capture_default_str();
    cmd.add_option("--start", o.start,
                   "Simulated date-time of the first frame, ISO 8601 with a UTC offset, or without one for local "
                   "time (the first pass of an hour the clocks repeat; one they skip is refused). Default: " +
                       std::string(o.ends_now ? "so that the signal ends now, or where a loaded history left off "
                                                "if that is later"
                                              : "now, or where a loaded history left off"));
    cmd.add_flag("--fresh-day", o.fresh_day, "Start the history over, even one loaded from --history");
    cmd.add_option("--history", o.history, "Keep the day in this file: loaded at start, saved at the end");
    cmd.add_option("--log", o.log, "Write the library's own log lines to this file");
    cmd.add_option("--plot", o.plot, "Draw the run into FILE.svg or FILE.png");
    cmd.add_flag("--per-second", o.per_second, "Print a row a second: time, weighted level in dBFS, score, and the standard's level in dBA");
    cmd.add_flag("--json", o.json, "Print one JSON document instead of text");
}

}  // namespace ovra::tool
