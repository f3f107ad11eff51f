// --sensitivity DB: the device's A-weighted level at 0 dBFS for the run, for
// every command that gives the standard's dose of what it meters.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>

namespace ovra::tool {

void add_sensitivity_option(CLI::App& cmd, std::optional<double>& db_spl);

}  // namespace ovra::tool
