// A day's history kept across runs, as a phone keeps its block: the 2624-byte
// EP_History loaded at start, checked, and saved atomically at the end.
#pragma once

#include <optional>
#include <string>

#include "ovra_ep.h"

namespace ovra::tool {

// The block stored at `path`, or nothing when there is no such file. Throws
// InputError naming the file and the fault for a file of the wrong size or
// with fields out of range; the file is left as it is.
std::optional<EP_History> load_history(const std::string& path);

// What is wrong with a block, or an empty string.
std::string check_history(const EP_History& block);

// Writes a temporary file beside `path`, flushes it to disk and renames it
// over `path`, so the file is always either the old block or the new one.
void save_history(const std::string& path, const EP_History& block);

}  // namespace ovra::tool
