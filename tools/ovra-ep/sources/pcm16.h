// The one conversion of float samples to the meter's 16 bits, as an output
// stage does it, shared by every source that reads floats.
#pragma once

#include <cmath>
#include <cstdint>

namespace ovra::tool {

// One float sample (1.0 = full scale) as a 16-bit output stage sends it:
// scaled by 2^15, rounded to nearest, clipped to the 16-bit range; NaN gives 0.
inline int16_t to_pcm16(float sample) {
    const float v = sample * 32768.0f;
    if (!(v == v)) return 0;
    if (v >= 32767.0f) return 32767;
    if (v <= -32768.0f) return -32768;
    return static_cast<int16_t>(std::lrint(v));
}

}  // namespace ovra::tool
