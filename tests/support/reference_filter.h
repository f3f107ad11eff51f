// The weighting filter's arithmetic written out plainly, for holding the
// library's filter against: exact products, floor division, explicit
// reduction mod 2^32. Slow on purpose; correct by inspection.
#pragma once

#include <cstdint>

namespace ovra::reference {

inline int64_t wrap32(int64_t x) {
    uint64_t u = static_cast<uint64_t>(x) & 0xFFFFFFFFu;
    return u >= 0x80000000u ? static_cast<int64_t>(u) - 0x100000000LL : static_cast<int64_t>(u);
}
inline int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

inline void reference_filter(const int16_t* pcm, const int16_t* c, int32_t* state, int32_t frames, int64_t* energy) {
    int64_t s0 = state[0], s1 = state[1];
    uint64_t acc = static_cast<uint64_t>(*energy);
    for (int32_t i = 0; i < frames; ++i) {
        int64_t m = floor_div(int64_t{pcm[2 * i]} + pcm[2 * i + 1], 2);
        int64_t w = wrap32(m + floor_div(s0 * c[3], 65536) + floor_div(s1 * c[4], 65536));
        int64_t v = wrap32(w + floor_div(s0 * c[1], 65536) + floor_div(s1 * c[2], 65536));
        int64_t y = floor_div(wrap32(v * 4) * c[0], 65536);
        s1 = s0;
        s0 = wrap32(w * 8);
        acc += static_cast<uint64_t>(y * y);
    }
    state[0] = static_cast<int32_t>(s0);
    state[1] = static_cast<int32_t>(s1);
    *energy = static_cast<int64_t>(acc);
}

}  // namespace ovra::reference
