// Conversions from floating point to integers, written out so that every
// input, NaN and infinities included, has one defined result on every target:
// truncation toward zero, saturating at the ends of the range, NaN gives 0.
#pragma once

#include <cstdint>
#include <limits>

namespace ovra::platform {

// trunc(x) as a signed 64-bit integer; NaN gives 0, beyond the range the nearest end.
inline int64_t trunc_to_i64(double x) {
    if (!(x == x)) return 0;
    if (x >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    if (x < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(x);
}

// trunc(x) as an unsigned 32-bit integer; negative values and NaN give 0,
// 2^32 and above give 4294967295.
inline uint32_t trunc_to_u32(double x) {
    if (!(x > 0.0)) return 0;
    if (x >= 4294967296.0) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(x);
}

inline uint32_t trunc_to_u32(float x) {
    if (!(x > 0.0f)) return 0;
    if (x >= 4294967296.0f) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(x);
}

}  // namespace ovra::platform
