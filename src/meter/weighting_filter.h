// The weighting filter and energy accumulator: a fixed-point band-pass biquad
// over the mid value of stereo frames, squared outputs summed in 64 bits.
#pragma once

#include <cstdint>

namespace ovra::meter {

// Filters `frames` (at least 1) frames; `state` holds 8*w[n-1], 8*w[n-2].
void weighting_filter(const int16_t* pcm, const int16_t* coef, int32_t* state, int32_t frames,
                      int64_t* energy);

}  // namespace ovra::meter
