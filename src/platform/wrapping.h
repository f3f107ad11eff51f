// Additions that wrap modulo 2^32 or 2^64 in two's complement, through the
// unsigned types, so that no input is undefined behaviour.
#pragma once

#include <cstdint>

namespace ovra::platform {

// add32_ovflw: a32 + b32 mod 2^32
inline int32_t add32_ovflw(int32_t a32, int32_t b32) {
    return static_cast<int32_t>(static_cast<uint32_t>(a32) + static_cast<uint32_t>(b32));
}

// add64_ovflw: a64 + b64 mod 2^64
inline int64_t add64_ovflw(int64_t a64, int64_t b64) {
    return static_cast<int64_t>(static_cast<uint64_t>(a64) + static_cast<uint64_t>(b64));
}

}  // namespace ovra::platform
