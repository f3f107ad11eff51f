// A saved history file is any 2624 bytes: the check of a stored block either
// refuses them with a message, or they are a block the library can have
// written, which stays one after a further update at any later time with any
// score (so a host never refuses a file that it saved itself).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "guarded.h"
#include "ovra_ep_internal.h"
#include "support/dates.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ovra::fuzz::install_logger();
    ovra::fuzz::GuardedBlock block;
    const std::size_t taken = ovra::fuzz::take_block(data, size, block);
    FuzzedDataProvider in(data + taken, size - taken);
    // A valid block is rare in random bytes: a few bytes may make one out of
    // the input (a fresh day, then the input's updates).
    if (in.ConsumeBool()) {
        const int64_t start = in.ConsumeIntegralInRange<int64_t>(utc(1971, 0, 1), utc(2200, 11, 31));
        Ovra_EP_Reset(block.get());
        const EP_DateTime first = date_time(start);
        Ovra_EP_Hearing_History_update(0.0f, &first, block.get());
    }
    if (!ovra::host::check_block(*block.get()).empty()) return 0;  // refused, with its reason

    int64_t now = ovra::tool::from_date_time(block.get()->last_time);
    while (in.remaining_bytes() > 0) {
        now += in.ConsumeIntegralInRange<int64_t>(0, 2 * 86400);
        const uint32_t bits = in.ConsumeIntegral<uint32_t>();
        float score;
        std::memcpy(&score, &bits, sizeof score);
        const EP_DateTime when = date_time(now);
        ovra::fuzz::checked_update(score, when, block);
        const std::string fault = ovra::host::check_block(*block.get());
        if (!fault.empty()) {
            std::fprintf(stderr, "a block the library wrote is refused: %s\n", fault.c_str());
            std::abort();
        }
    }
    return 0;
}
