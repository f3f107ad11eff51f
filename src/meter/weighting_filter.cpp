// The weighting filter, the library's only per-sample work. Bit-exact fixed point:
// every product is floored on its own, every sum wraps. A fast kernel serves the
// shape of the rate table's sets; everything else runs the general form.
#include "meter/weighting_filter.h"

#include <algorithm>
#include <cstddef>

#include "meter/fixed_point.h"
#include "meter/kernels/table_shape.h"

namespace ovra::meter {

namespace {

// Any coefficient set, any delay words: the arithmetic exactly as defined.
void filter_general(const int16_t* pcm, const int16_t* coef, int32_t* state, int32_t frames, int64_t* energy) {
    const int32_t c0 = coef[0], c1 = coef[1], c2 = coef[2], c3 = coef[3], c4 = coef[4];
    int32_t s0 = state[0];  // 8 * w[n-1]
    int32_t s1 = state[1];  // 8 * w[n-2]
    int64_t acc = *energy;

    const int16_t* const end = pcm + 2 * static_cast<std::size_t>(frames);
    for (const int16_t* p = pcm; p != end; p += 2) {
        const int32_t m = (int32_t{p[0]} + int32_t{p[1]}) >> 1;  // mid value
        const int32_t w = smlawb(smlawb(m, s0, c3), s1, c4);       // feedback
        const int32_t v = smlawb(smlawb(w, s0, c1), s1, c2);       // numerator
        const int32_t y = smulwb(shl32(v, 2), c0);                 // output gain
        s1 = s0;
        s0 = shl32(w, 3);
        acc = smlal(acc, y, y);  // energy
    }

    state[0] = s0;
    state[1] = s1;
    *energy = acc;
}

}  // namespace

// The table's shape: c1 = 0 and c2 = -8192, so the numerator is w[n] - w[n-2],
// and feedback weights |c3| + |c4| < 8192, so w stays bounded. With delay words
// that are multiples of eight and a bound B on |w|, no sum, difference or shift
// of the kernels ever wraps, and floor(8w * k / 2^16) = floor(w * k / 2^13).
// B <= 2^24 also keeps |y| <= 4B <= 2^26, so y * y < 2^53 is exact in a double.
// The table's own sets keep |w| below 2^19.
bool has_table_shape(const int16_t* coef, int32_t s0, int32_t s1) {
    if (coef[1] != 0 || coef[2] != -8192) return false;
    if ((s0 & 7) != 0 || (s1 & 7) != 0) return false;
    const auto mag = [](int64_t x) { return x < 0 ? -x : x; };
    const int64_t k = mag(coef[3]) + mag(coef[4]);
    if (k >= 8192) return false;
    // |m| <= 32768 and each floored term adds at most 1: |w| <= 32770 + k * B / 8192 <= B.
    int64_t bound = (32770 * int64_t{8192} + (8192 - k) - 1) / (8192 - k);
    bound = std::max({bound, mag(s0 >> 3), mag(s1 >> 3)});
    return bound <= kMaxInternal;
}

void weighting_filter(const int16_t* pcm, const int16_t* coef, int32_t* state, int32_t frames,
                      int64_t* energy) {
    if (has_table_shape(coef, state[0], state[1])) {
        table_shape_kernel(pcm, coef, state, frames, energy);
    } else {
        filter_general(pcm, coef, state, frames, energy);
    }
}

}  // namespace ovra::meter
