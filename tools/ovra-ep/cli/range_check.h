// The check of a ranged option's number, worded as the program's other
// messages with the unit: "--rs2: 39 is outside 80 to 100 dBA". Every ranged
// option of every subcommand uses it.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace ovra::tool {

// Accepts a number from `lo` to `hi` (both in); whole numbers only where
// `whole`. `unit` follows the range in the message ("dBA", "frames",
// "tracks at a time"); empty for none.
CLI::Validator in_range(double lo, double hi, const std::string& unit, bool whole = false);

// The message for `text` against that range; empty when it is in it.
std::string range_error(const std::string& text, double lo, double hi, const std::string& unit, bool whole);

}  // namespace ovra::tool
