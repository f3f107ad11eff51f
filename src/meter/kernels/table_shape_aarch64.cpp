// The fast kernel on AArch64. The delay words are kept in their 4w form and the
// coefficients scaled so that each floored product is one high-half multiply:
// smulh(4w, c * 2^49) = floor(w * c / 2^13) and
// smulh(4w[n] - 4w[n-2], c0 * 2^48) = floor((w[n] - w[n-2]) * c0 / 2^14).
#include "meter/fixed_point.h"
#include "meter/kernels/table_shape.h"

#include <cstddef>
#include <cstring>

#if !defined(__aarch64__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the AArch64 kernel needs little-endian AArch64"
#endif

namespace ovra::meter {

namespace {

// Keeps each frame's square added to the accumulator on its own (one madd)
// rather than regrouped into a sum of squares that costs one add more. Emits no
// instruction.
inline void keep_in_order(uint64_t& acc) { __asm__("" : "+r"(acc)); }

}  // namespace

// Six frames a turn, three loads of two frames each; the three live delay words
// rotate through registers instead of moving.
void table_shape_aarch64(const int16_t* pcm, const int16_t* coef, int32_t* state, int32_t frames,
                         int64_t* energy) {
    // |c0| <= 2^15 and, by the table's shape, |c3|, |c4| < 2^13: no product wraps.
    const int64_t k0 = int64_t{coef[0]} * (int64_t{1} << 48);
    const int64_t k3 = int64_t{coef[3]} * (int64_t{1} << 49);
    const int64_t k4 = int64_t{coef[4]} * (int64_t{1} << 49);
    int64_t s0 = state[0] >> 1;  // 4 * w[n-1]
    int64_t s1 = state[1] >> 1;  // 4 * w[n-2]
    uint64_t acc = static_cast<uint64_t>(*energy);

    // One frame from its mid value, 4w[n-2] and 4w[n-1]; returns 4w[n].
    const auto step = [&](int64_t m, int64_t older, int64_t newer) {
        const int64_t w4 = (m + smulh(older, k4) + smulh(newer, k3)) * 4;
        const int64_t y = smulh(w4 - older, k0);
        acc += static_cast<uint64_t>(y * y);  // |y| <= 2^26
        keep_in_order(acc);
        return w4;
    };
    const auto mid = [](int64_t left, int64_t right) { return (left + right) >> 1; };
    // Two frames in one load: samples L0, R0, L1, R1 from the low half up.
    const auto two_frames = [](const int16_t* f) {
        uint64_t bits;
        std::memcpy(&bits, f, sizeof bits);
        return static_cast<int64_t>(bits);
    };
    const auto sample = [](int64_t bits, unsigned index) {
        return static_cast<int64_t>(static_cast<int16_t>(static_cast<uint64_t>(bits) >> (16 * index)));
    };

    const int16_t* p = pcm;
    const int16_t* const sixes_end = pcm + 12 * (static_cast<std::size_t>(frames) / 6);
    const int16_t* const end = pcm + 2 * static_cast<std::size_t>(frames);
    for (; p != sixes_end; p += 12) {
        const int64_t x0 = two_frames(p), x1 = two_frames(p + 4), x2 = two_frames(p + 8);
        const int64_t a = step(mid(sample(x0, 0), sample(x0, 1)), s1, s0);
        const int64_t b = step(mid(sample(x0, 2), x0 >> 48), s0, a);
        const int64_t c = step(mid(sample(x1, 0), sample(x1, 1)), a, b);
        const int64_t d = step(mid(sample(x1, 2), x1 >> 48), b, c);
        const int64_t e = step(mid(sample(x2, 0), sample(x2, 1)), c, d);
        const int64_t f = step(mid(sample(x2, 2), x2 >> 48), d, e);
        s1 = e;
        s0 = f;
    }
    for (; p != end; p += 2) {
        const int64_t n = step(mid(p[0], p[1]), s1, s0);
        s1 = s0;
        s0 = n;
    }

    state[0] = static_cast<int32_t>(s0 * 2);
    state[1] = static_cast<int32_t>(s1 * 2);
    *energy = static_cast<int64_t>(acc);
}

}  // namespace ovra::meter
