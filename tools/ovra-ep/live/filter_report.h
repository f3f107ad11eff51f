// The ear limiters' lines: a protected sink put in front of a sink or taken
// over, its limit changed, removed, or not to be had and why; and once a
// minute what a limiter took off.
#pragma once

#include <cstdio>
#include <string>

#include "live/ear_filters.h"
#include "live/limiter_watch.h"
#include "time/civil_time.h"

namespace ovra::tool {

// The line for `event`, as said on standard error.
std::string filter_sentence(const FilterEvent& event);

// The minute's line of a limiter that took something off, on `out` (a JSON
// object with "event": "limited" when `json`).
void print_limited(std::FILE* out, bool json, StandardSeconds at, const Limited& limited);

}  // namespace ovra::tool
