// A day's history kept across runs, as a phone keeps its block: the 2624-byte
// EP_History read and checked (the library's own check of a stored block),
// written atomically. Reading and writing only; what a day means is day/day.h.
#pragma once

#include <optional>
#include <string>

#include "errors.h"
#include "ovra_ep.h"

namespace ovra::tool {

// A file at a history's path that is no block the library can have written:
// the wrong size, or refused by the block check. Its message names the file,
// the fault and what to do; `fault` is the fault alone.
struct DamagedHistory : InputError {
    DamagedHistory(const std::string& path, const std::string& fault);
    std::string fault;
};

// The block stored at `path`, or nothing when there is no such file. Throws
// DamagedHistory for a file of the wrong size or a block that the library
// cannot have written, InputError for one that cannot be read; the file is
// left as it is.
std::optional<EP_History> load_history(const std::string& path);

// Moves a damaged history aside, to `target`.damaged-<UTC time> (a name of
// its own: an earlier one is never replaced), before a fresh day is saved in
// its place; returns that name.
std::string keep_damaged(const std::string& target);

// Throws InputError unless `path` can be saved: its directory takes a new
// file, and an existing file (or a symlink's target) is one the user may
// read and write (one that no one may read is said unreadable, not read-only).
void check_history_writable(const std::string& path);

// Writes a temporary file beside the target (unnamed until it is complete,
// where the file system allows), flushes it and renames it over the target,
// so the file is always either the old block or the new one and a process
// killed meanwhile leaves no temporary file behind. A symlink is followed
// (its target is replaced), an existing file's mode kept.
void save_history(const std::string& path, const EP_History& block);

}  // namespace ovra::tool
