// The fast kernel in portable C++, in 64-bit integers: with |w| <= 2^24 no sum
// wraps and floor(8w * k / 2^16) = floor(w * k / 2^13), so the delay words are
// kept as w itself.
#include "meter/kernels/table_shape.h"

#include <cstddef>

namespace ovra::meter {

namespace {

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

}  // namespace

void table_shape_portable(const int16_t* pcm, const int16_t* coef, int32_t* state, int32_t frames,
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

}  // namespace ovra::meter
