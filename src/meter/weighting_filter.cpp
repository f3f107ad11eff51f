// Ovra_EP_Bq_Pw_acc: the library's only per-sample work. Bit-exact fixed point:
// every product is floored on its own, every sum wraps.
#include "meter/weighting_filter.h"

#include <cstddef>

#include "meter/fixed_point.h"
#include "ovra_ep.h"

namespace ovra::meter {

void weighting_filter(const int16_t* pcm, const int16_t* coef, int32_t* state, int32_t frames,
                      int64_t* energy) {
    const int32_t c0 = coef[0], c1 = coef[1], c2 = coef[2], c3 = coef[3], c4 = coef[4];
    int32_t s0 = state[0];  // 8 * w[n-1]
    int32_t s1 = state[1];  // 8 * w[n-2]
    int64_t acc = *energy;

    const int16_t* const end = pcm + 2 * static_cast<std::size_t>(frames);
    for (const int16_t* p = pcm; p != end; p += 2) {
        const int32_t m = (int32_t{p[0]} + int32_t{p[1]}) >> 1;                  // mid value
        const int32_t w = smlawb(smlawb(m, s0, c3), s1, c4);                       // feedback
        const int32_t v = smlawb(smlawb(w, s0, c1), s1, c2);                       // numerator
        const int32_t y = smulwb(shl32(v, 2), c0);                                 // output gain
        s1 = s0;
        s0 = shl32(w, 3);
        acc = smlal(acc, y, y);  // energy
    }

    state[0] = s0;
    state[1] = s1;
    *energy = acc;
}

}  // namespace ovra::meter

extern "C" void Ovra_EP_Bq_Pw_acc(const int16_t* pcm, const int16_t coef[5], int32_t state[2],
                                  int32_t frames, int64_t* energy) {
    if (frames <= 0 || pcm == nullptr || coef == nullptr || state == nullptr || energy == nullptr) {
        return;
    }
    ovra::meter::weighting_filter(pcm, coef, state, frames, energy);
}
