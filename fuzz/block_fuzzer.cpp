// Hands the update an arbitrary 2624-byte block (any cursors, buckets, slots,
// level, enable, last date-time) and arbitrary date-times and scores.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <vector>

#include "guarded.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ovra::fuzz::install_logger();
    // The first 2624 bytes are the block (missing ones zero), the rest drive the updates.
    ovra::fuzz::GuardedBlock block;
    const std::size_t taken = ovra::fuzz::take_block(data, size, block);
    FuzzedDataProvider in(data + taken, size - taken);
    // A few bytes may pull the cursors into range, so the fold is reached often.
    if (in.ConsumeBool()) {
        block.get()->slot_pos = in.ConsumeIntegralInRange<int32_t>(0, 599);
        block.get()->hour_pos = in.ConsumeIntegralInRange<int32_t>(0, 23);
    }
    do {
        EP_DateTime now;
        std::vector<uint8_t> raw = in.ConsumeBytes<uint8_t>(sizeof now);
        raw.resize(sizeof now);
        std::memcpy(&now, raw.data(), sizeof now);
        const uint32_t bits = in.ConsumeIntegral<uint32_t>();
        float score;
        std::memcpy(&score, &bits, sizeof score);
        ovra::fuzz::checked_update(score, now, block);
    } while (in.remaining_bytes() > 0);
    return 0;
}
