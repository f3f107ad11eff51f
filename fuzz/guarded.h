// What every fuzz target shares: caller-owned memory fenced by guard bytes
// that must come back untouched (or the run stops), a quiet logger that notes whether an update
// reached the day evaluation, and the checks that must hold after every call.
#pragma once

#include <android/log.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ovra_ep.h"
#include "support/guarded_memory.h"

namespace ovra::fuzz {

// Guarded memory whose check stops the run at the first stray write.
class Guarded : public test_support::GuardedMemory {
public:
    using GuardedMemory::GuardedMemory;
    void check() const {
        if (!intact()) std::abort();
    }
};

class GuardedBlock : public test_support::GuardedBlock {
public:
    void check() const {
        if (!intact()) std::abort();
    }
};

struct LogWatch {
    bool evaluated = false;  // the day evaluation ran since the last clear
};

inline LogWatch& log_watch() {
    static LogWatch watch;
    return watch;
}

inline void quiet_logger(const struct __android_logger_data*, const char* message) {
    if (std::strncmp(message, "ovra_ep_diff6 ", 14) == 0) log_watch().evaluated = true;
}

inline void install_logger() {
    static const bool done = [] {
        __android_log_set_logger(&quiet_logger);
        __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
        return true;
    }();
    (void)done;
}

// The first 2624 bytes of the input as the block (missing ones zero); returns
// how many it took, so the rest can drive what follows.
inline std::size_t take_block(const uint8_t* data, std::size_t size, GuardedBlock& block) {
    const std::size_t taken = size < sizeof(EP_History) ? size : sizeof(EP_History);
    std::memcpy(block.get(), data, taken);
    return taken;
}

inline bool cursors_in_range(const EP_History& h) {
    return h.slot_pos >= 0 && h.slot_pos <= 599 && h.hour_pos >= 0 && h.hour_pos <= 23;
}

// Runs one update and checks what must hold after it.
inline void checked_update(float score, const EP_DateTime& now, GuardedBlock& block) {
    EP_History before;
    std::memcpy(&before, block.get(), sizeof before);
    log_watch().evaluated = false;
    Ovra_EP_Hearing_History_update(score, &now, block.get());
    block.check();
    if (!log_watch().evaluated) return;
    const EP_History& h = *block.get();
    if (cursors_in_range(before) || before.slot_pos < 0 || before.hour_pos < 0) {
        // In-range cursors stay in range; negative ones took the start-over.
        if (!cursors_in_range(h)) std::abort();
    }
    if (h.percent < 0 || h.percent > 1000) std::abort();
    if (Ovra_EP_Percent_GetState(block.get()) != h.percent) std::abort();
}

}  // namespace ovra::fuzz
