// Decodes its input into a sequence of public calls on one to three history
// blocks: any rate, blocks of any length, device and volume, takes, resets,
// pauses, getters, and updates with any date-time and any float score.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <vector>

#include "guarded.h"

namespace {

using ovra::fuzz::Guarded;
using ovra::fuzz::GuardedBlock;

EP_DateTime date_time(FuzzedDataProvider& in) {
    EP_DateTime t;
    t.year = in.ConsumeIntegral<int16_t>();
    t.month = in.ConsumeIntegral<int16_t>();
    t.day = in.ConsumeIntegral<int16_t>();
    t.hour = in.ConsumeIntegral<int16_t>();
    t.minute = in.ConsumeIntegral<int16_t>();
    t.second = in.ConsumeIntegral<int16_t>();
    return t;
}

// Mostly plausible clocks that move on, sometimes anything at all.
EP_DateTime next_time(FuzzedDataProvider& in, EP_DateTime& clock) {
    if (in.ConsumeBool()) return date_time(in);
    int32_t s = clock.second + in.ConsumeIntegralInRange<int32_t>(-7, 90000);
    int32_t m = clock.minute, h = clock.hour, d = clock.day;
    m += s / 60, s %= 60;
    h += m / 60, m %= 60;
    d += h / 24, h %= 24;
    clock.second = static_cast<int16_t>(s);
    clock.minute = static_cast<int16_t>(m);
    clock.hour = static_cast<int16_t>(h);
    clock.day = static_cast<int16_t>(d > 28 ? 1 : d);
    if (d > 28) clock.month = static_cast<int16_t>(clock.month == 11 ? 0 : clock.month + 1);
    return clock;
}

float any_score(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: return in.ConsumeFloatingPoint<float>();
        case 1: {
            const uint32_t bits = in.ConsumeIntegral<uint32_t>();
            float f;
            std::memcpy(&f, &bits, sizeof f);
            return f;  // NaNs and infinities among them
        }
        case 2: return Ovra_EP_Get_accumulated_score();
        default: return in.ConsumeFloatingPointInRange<float>(0.0f, 240.0f);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ovra::fuzz::install_logger();
    FuzzedDataProvider in(data, size);
    std::array<GuardedBlock, 3> blocks;
    const int used = in.ConsumeIntegralInRange<int>(1, 3);
    for (int i = 0; i < used; ++i) Ovra_EP_Reset(blocks[i].get());
    EP_DateTime clock{2026, 0, 1, 0, 0, 0};

    for (int calls = 0; calls < 400 && in.remaining_bytes() > 0; ++calls) {
        GuardedBlock& block = blocks[in.ConsumeIntegralInRange<int>(0, used - 1)];
        switch (in.ConsumeIntegralInRange<int>(0, 8)) {
            case 0:
                Ovra_EP_Init(in.ConsumeBool() ? in.ConsumeIntegral<int32_t>() : 48000);
                break;
            case 1:
            case 2: {
                const int32_t frames = in.ConsumeIntegralInRange<int32_t>(-4, 6000);
                const int32_t device = in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(0, 3)
                                                        : in.ConsumeIntegral<int32_t>();
                const int32_t volume = in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(-1, 16)
                                                        : in.ConsumeIntegral<int32_t>();
                const std::size_t count = frames > 0 ? static_cast<std::size_t>(frames) : 0;
                Guarded pcm(count * 4);
                const int16_t level = in.ConsumeIntegral<int16_t>();
                for (std::size_t i = 0; i < 2 * count; ++i) {
                    const int16_t s = static_cast<int16_t>(i % 7 == 0 ? level : -level / 2);
                    std::memcpy(pcm.data() + 2 * i, &s, 2);
                }
                Ovra_EP(reinterpret_cast<const int16_t*>(pcm.data()), frames, device, volume);
                pcm.check();
                break;
            }
            case 3:
                (void)Ovra_EP_Get_accumulated_score();
                break;
            case 4:
                Ovra_EP_Reset(block.get());
                block.check();
                break;
            case 5:
                Ovra_EP_SetPar(block.get(), in.ConsumeIntegralInRange<int32_t>(-2, 2));
                block.check();
                break;
            case 6: {
                const int32_t level = Ovra_EP_GetState(block.get());
                const int32_t percent = Ovra_EP_Percent_GetState(block.get());
                const int64_t energy = Ovra_EP_HearingEnergyScore_GetState(block.get());
                if (level != block.get()->state || percent != block.get()->percent ||
                    energy != block.get()->energy_score)
                    std::abort();
                break;
            }
            default: {
                const EP_DateTime now = next_time(in, clock);
                ovra::fuzz::checked_update(any_score(in), now, block);
                break;
            }
        }
    }
    for (auto& b : blocks) b.check();
    return 0;
}
