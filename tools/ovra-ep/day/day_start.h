// Opening a day for a run, the same for every kind of run (listen, meter and
// demo with --history, a `history` change): the day's lock, the saved block
// read under it, a damaged file noted and moved aside, a day that is over,
// and a pause that outlasts its day. Plain arguments in, plain results out;
// what to say about them is the caller's, but for the day that is over.
#pragma once

#include <optional>
#include <string>

#include "day/day_lock.h"
#include "ovra_ep.h"
#include "time/civil_time.h"

namespace ovra::tool {

// A day taken for a run: its lock held, its file read under the lock.
struct OpenDay {
    DayLock lock;
    std::optional<EP_History> saved;  // none: no file yet, or a damaged one to be moved aside
    std::string damaged;              // a damaged file's fault; empty when it was not damaged
};

// Reads the day at `path` under `lock`. A damaged file throws DamagedHistory
// unless `damaged_starts_fresh`: then its fault is noted, for
// keep_damaged_day once the run is sure to go on. InputError for a file
// that cannot be read.
OpenDay read_day(DayLock lock, const std::string& path, bool damaged_starts_fresh);

// The day at `path` for `role`: checked writable, its lock taken (InputError
// naming the keeper when another process keeps it), then read as above.
OpenDay open_day(const std::string& path, const std::string& role, bool damaged_starts_fresh);

// Moves a damaged day's file aside, to TARGET.damaged-<UTC time>; where it went, or none
// when the day was not damaged. InputError when it cannot be moved.
std::optional<std::string> keep_damaged_day(OpenDay& day);

// How a saved day meets a run whose clock starts at `start` (civil seconds).
struct DayStart {
    bool fresh = true;    // the run starts a fresh day: none saved, one asked for, or the saved one over
    bool over = false;    // the saved day's last update is 24 hours or more before the start
    bool paused = false;  // the saved day's updates were paused
};

// `fresh_asked`: the run starts a fresh day whatever is saved (--fresh-day).
DayStart day_start(const std::optional<EP_History>& saved, StandardSeconds start, bool fresh_asked);

// A pause outlasts its day: the fresh day that replaces a paused one that is
// over is paused too. Call it once the library has started the fresh day.
void carry_pause(const DayStart& start, EP_History& day);

// "the day in PATH is over: its last update, T, is 24 hours or more ago; a
// new day starts", the run's start named when given, and the pause carried
// over said with what ends it.
std::string day_over_words(const std::string& path, const EP_History& saved,
                           std::optional<StandardSeconds> start = std::nullopt);

}  // namespace ovra::tool
