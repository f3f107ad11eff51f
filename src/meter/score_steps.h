// The number of score steps: the exported threshold and score tables hold one
// row each, and a window scores exactly one of them.
#pragma once

#include <cstddef>

namespace ovra::meter {

inline constexpr std::size_t kScoreSteps = 11;

}  // namespace ovra::meter
