// Caller memory fenced by guard bytes on both sides, for checking that the
// library writes only inside what it was handed: raw bytes (audio buffers) and
// a history block.
#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

#include "ovra_ep.h"

namespace ovra::test_support {

inline constexpr std::size_t kGuard = 64;
inline constexpr unsigned char kGuardByte = 0xA5;

// `bytes` of zeroed memory with kGuard guard bytes on each side.
class GuardedMemory {
public:
    explicit GuardedMemory(std::size_t bytes) : storage_(bytes + 2 * kGuard, kGuardByte), bytes_(bytes) {
        std::memset(data(), 0, bytes);
    }
    unsigned char* data() { return storage_.data() + kGuard; }
    std::size_t size() const { return bytes_; }
    // True while every guard byte still holds its value.
    bool intact() const {
        for (std::size_t i = 0; i < kGuard; ++i) {
            if (storage_[i] != kGuardByte || storage_[kGuard + bytes_ + i] != kGuardByte) return false;
        }
        return true;
    }

private:
    std::vector<unsigned char> storage_;
    std::size_t bytes_;
};

// A zeroed history block in guarded memory.
class GuardedBlock {
public:
    GuardedBlock() : mem_(sizeof(EP_History)) {}
    EP_History* get() { return reinterpret_cast<EP_History*>(mem_.data()); }
    const EP_History& operator*() { return *get(); }
    bool intact() const { return mem_.intact(); }

private:
    GuardedMemory mem_;
};

}  // namespace ovra::test_support
