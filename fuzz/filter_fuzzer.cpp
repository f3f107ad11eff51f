// The weighting filter with arbitrary coefficient sets, delay words, energies
// and frame counts, held against the plain reference loop, bit for bit.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "guarded.h"
#include "support/reference_filter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    int16_t coef[5];
    if (in.ConsumeBool()) {  // the table's shape, where the fast paths live
        coef[0] = in.ConsumeIntegral<int16_t>();
        coef[1] = 0;
        coef[2] = -8192;
        coef[3] = in.ConsumeIntegralInRange<int16_t>(-8191, 8191);
        coef[4] = in.ConsumeIntegralInRange<int16_t>(-8191, 8191);
    } else {
        for (int16_t& c : coef) c = in.ConsumeIntegral<int16_t>();
    }
    int32_t state[2];
    for (int32_t& s : state) s = in.ConsumeBool() ? in.ConsumeIntegral<int32_t>() : 8 * in.ConsumeIntegral<int16_t>();
    const int64_t energy0 = in.ConsumeIntegral<int64_t>();
    const int32_t frames = in.ConsumeIntegralInRange<int32_t>(-2, 4096);
    const std::size_t count = frames > 0 ? static_cast<std::size_t>(frames) : 0;
    ovra::fuzz::Guarded pcm(count * 4);
    const std::vector<uint8_t> bytes = in.ConsumeRemainingBytes<uint8_t>();
    for (std::size_t i = 0; i < count * 4 && !bytes.empty(); ++i) pcm.data()[i] = bytes[i % bytes.size()];
    const auto* samples = reinterpret_cast<const int16_t*>(pcm.data());

    int32_t got_state[2] = {state[0], state[1]};
    int64_t got = energy0;
    Ovra_EP_Bq_Pw_acc(samples, coef, got_state, frames, &got);
    pcm.check();
    int32_t want_state[2] = {state[0], state[1]};
    int64_t want = energy0;
    if (frames > 0) ovra::reference::reference_filter(samples, coef, want_state, frames, &want);
    if (got != want || got_state[0] != want_state[0] || got_state[1] != want_state[1]) std::abort();
    return 0;
}
