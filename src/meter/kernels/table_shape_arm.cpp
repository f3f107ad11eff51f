// The fast kernel on 32-bit ARM with the DSP multiplies. The delay words stay
// in their 8w form, the form the 32x16 multiplies were laid out for:
// 8v = 8w[n] - 8w[n-2] and y = floor(8v * c0 / 2^16) >> 1.
#include "meter/fixed_point.h"
#include "meter/kernels/table_shape.h"

#include <cstddef>

#if !OVRA_EP_ARM_DSP
#error "the ARM kernel needs the DSP multiplies (ARMv5TE or later, ARM or Thumb-2)"
#endif

namespace ovra::meter {

// Three frames a turn, so the three live delay words rotate through registers
// instead of moving.
void table_shape_arm(const int16_t* pcm, const int16_t* coef, int32_t* state, int32_t frames,
                     int64_t* energy) {
    const int32_t c0 = coef[0], c3 = coef[3], c4 = coef[4];
    int32_t s0 = state[0];  // 8 * w[n-1]
    int32_t s1 = state[1];  // 8 * w[n-2]
    int64_t acc = *energy;

    // One frame from 8w[n-2] and 8w[n-1]; returns 8w[n].
    const auto step = [&](const int16_t* f, int32_t older, int32_t newer) {
        const int32_t m = (int32_t{f[0]} + int32_t{f[1]}) >> 1;
        const int32_t w = smlawb(smlawb(m, older, c4), newer, c3);
        const int32_t y = smulwb(shl32(w, 3) - older, c0) >> 1;
        acc = smlal(acc, y, y);
        return shl32(w, 3);
    };

    const int16_t* p = pcm;
    const int16_t* const triples_end = pcm + 6 * (static_cast<std::size_t>(frames) / 3);
    const int16_t* const end = pcm + 2 * static_cast<std::size_t>(frames);
    for (; p != triples_end; p += 6) {
        const int32_t a = step(p, s1, s0);
        const int32_t b = step(p + 2, s0, a);
        const int32_t c = step(p + 4, a, b);
        s1 = b;
        s0 = c;
    }
    for (; p != end; p += 2) {
        const int32_t n = step(p, s1, s0);
        s1 = s0;
        s0 = n;
    }

    state[0] = s0;
    state[1] = s1;
    *energy = acc;
}

}  // namespace ovra::meter
