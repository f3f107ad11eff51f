// The options of a file run, shared by meter and demo: device and volume,
// block, start, the day's file, the log, the plot and the output's form.
#pragma once

#include <CLI/CLI.hpp>

#include "runs/file_run.h"

namespace ovra::tool {

void add_file_run_options(CLI::App& cmd, FileRunOptions& o);

}  // namespace ovra::tool
