// Ovra_EP_Bq_Pw_acc: the library's only per-sample work. Bit-exact fixed point:
// every product is floored on its own, every sum wraps. A fast path serves the
// shape of the rate table's sets; everything else runs the general form.
#include "meter/weighting_filter.h"

#include <cstddef>
#include <algorithm>

#include "meter/fixed_point.h"
#include "ovra_ep.h"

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

// The table's shape: c1 = 0 and c2 = -8192, so the numerator is w[n] - w[n-2],
// and feedback weights |c3| + |c4| < 8192, so w stays bounded. With delay words
// that are multiples of eight and a bound B on |w|, no sum, difference or shift
// below ever wraps, and floor(8w * k / 2^16) = floor(w * k / 2^13). B <= 2^24
// also keeps |y| <= 4B <= 2^26, so y * y < 2^53 is exact in a double.
// The table's own sets keep |w| below 2^19.
constexpr int64_t kMaxInternal = int64_t{1} << 24;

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

#if OVRA_EP_ARM_DSP

// On ARM the delay words stay in their 8w form, the form the 32x16 multiplies
// were laid out for: 8v = 8w[n] - 8w[n-2] and y = floor(8v * c0 / 2^16) >> 1.
// Three frames a turn, so the three live delay words rotate through registers
// instead of moving.
void filter_table_shape(const int16_t* pcm, const int16_t* coef, int32_t* state, int32_t frames,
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

#else

// Issues the chain's multiply after the rest of the frame's sum in program
// order, so that the processor, which starts the oldest ready multiply first,
// never holds the chain back behind it. Emits no instruction.
inline void order_after(int64_t& chain, int64_t earlier) {
#if defined(__GNUC__)
    __asm__("" : "+r"(chain) : "r"(earlier));
#else
    (void)chain;
    (void)earlier;
#endif
}

void filter_table_shape(const int16_t* pcm, const int16_t* coef, int32_t* state, int32_t frames,
                        int64_t* energy) {
    const int64_t c0 = coef[0], c3 = coef[3], c4 = coef[4];
    int64_t w1 = state[0] >> 3;  // w[n-1]
    int64_t w2 = state[1] >> 3;  // w[n-2]
    uint64_t acc = static_cast<uint64_t>(*energy);

    const int16_t* const end = pcm + 2 * static_cast<std::size_t>(frames);
    for (const int16_t* p = pcm; p != end; p += 2) {
        const int64_t m = (int64_t{p[0]} + int64_t{p[1]}) >> 1;
        const int64_t partial = m + ((w2 * c4) >> 13);
        order_after(w1, partial);
        const int64_t w = partial + ((w1 * c3) >> 13);  // the serial chain last
        // The square on the floating-point unit, exact (|y| <= 2^26), leaves the
        // integer multiplier to the recursion.
        const double y = static_cast<double>(((w - w2) * c0) >> 14);
        acc += static_cast<uint64_t>(static_cast<int64_t>(y * y));
        w2 = w1;
        w1 = w;
    }

    state[0] = static_cast<int32_t>(w1 * 8);
    state[1] = static_cast<int32_t>(w2 * 8);
    *energy = static_cast<int64_t>(acc);
}

#endif

}  // namespace

void weighting_filter(const int16_t* pcm, const int16_t* coef, int32_t* state, int32_t frames,
                      int64_t* energy) {
    if (has_table_shape(coef, state[0], state[1])) {
        filter_table_shape(pcm, coef, state, frames, energy);
    } else {
        filter_general(pcm, coef, state, frames, energy);
    }
}

}  // namespace ovra::meter

extern "C" void Ovra_EP_Bq_Pw_acc(const int16_t* pcm, const int16_t coef[5], int32_t state[2],
                                  int32_t frames, int64_t* energy) {
    if (frames <= 0 || pcm == nullptr || coef == nullptr || state == nullptr || energy == nullptr) {
        return;
    }
    ovra::meter::weighting_filter(pcm, coef, state, frames, energy);
}
