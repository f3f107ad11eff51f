// The ear limiters' lines: a protected sink put in front of a sink or taken
// over, its limit changed, removed, or not to be had and why.
#pragma once

#include <string>

#include "live/ear_filters.h"

namespace ovra::tool {

// The line for `event`, as said on standard error.
std::string filter_sentence(const FilterEvent& event);

}  // namespace ovra::tool
