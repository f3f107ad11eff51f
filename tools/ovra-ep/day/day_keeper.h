// Taking a day to keep, for every command that writes one (listen, meter,
// demo, history reset|pause|resume): the day's lock, or one message that
// names the process keeping it and what to do.
#pragma once

#include <string>
#include <variant>

#include "day/day_lock.h"

namespace ovra::tool {

// How a keeper is named to people: "ovra-ep listen (pid 4242)".
std::string keeper_text(const DayKeeper& keeper);

// The lock of the day at `path` for `role`, or the process that keeps it. A
// keeper that holds a day only for a moment (a `history` change, or one that
// has not written its name yet) is waited for, up to two seconds.
std::variant<DayLock, DayKeeper> take_day(const std::string& path, const std::string& role);

// The lock, or InputError: the day is kept by another process (named, with
// what to do about it).
DayLock keep_day(const std::string& path, const std::string& role);

// The message that refuses `role` the day at `path`, which `keeper` keeps.
std::string kept_message(const std::string& path, const DayKeeper& keeper, const std::string& role);

}  // namespace ovra::tool
