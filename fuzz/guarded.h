// What every fuzz target shares: caller-owned memory fenced by guard bytes
// that must come back untouched, a quiet logger that notes whether an update
// reached the day evaluation, and the checks that must hold after every call.
#pragma once

#include <android/log.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ovra_ep.h"

namespace ovra::fuzz {

inline constexpr std::size_t kGuard = 64;
inline constexpr unsigned char kGuardByte = 0xA5;

// `bytes` of caller memory with kGuard guard bytes on each side.
class Guarded {
public:
    explicit Guarded(std::size_t bytes) : storage_(bytes + 2 * kGuard, kGuardByte), bytes_(bytes) {
        std::memset(data(), 0, bytes);
    }
    unsigned char* data() { return storage_.data() + kGuard; }
    std::size_t size() const { return bytes_; }
    void check() const {
        for (std::size_t i = 0; i < kGuard; ++i) {
            if (storage_[i] != kGuardByte || storage_[kGuard + bytes_ + i] != kGuardByte) std::abort();
        }
    }

private:
    std::vector<unsigned char> storage_;
    std::size_t bytes_;
};

// A history block in guarded memory.
class GuardedBlock {
public:
    GuardedBlock() : mem_(sizeof(EP_History)) {}
    EP_History* get() { return reinterpret_cast<EP_History*>(mem_.data()); }
    void check() const { mem_.check(); }

private:
    Guarded mem_;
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
