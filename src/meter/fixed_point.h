// The fixed-point primitives of the weighting filter, each named after the
// 32-bit ARM DSP instruction it stands for. Sums and shifts wrap modulo 2^32
// (or 2^64) in two's complement; nothing saturates. On 32-bit ARM with the DSP
// extension (ARMv5TE and later) the multiplies are those instructions; AArch64
// adds its high-half multiply.
#pragma once

#include <cstdint>

#include "platform/wrapping.h"

#if defined(__arm__) && defined(__ARM_FEATURE_DSP) && (!defined(__thumb__) || defined(__thumb2__))
#define OVRA_EP_ARM_DSP 1
#else
#define OVRA_EP_ARM_DSP 0
#endif

namespace ovra::meter {

using platform::add32_ovflw;

// shl32: a32 << n, wrapping
inline int32_t shl32(int32_t a32, unsigned n) {
    return static_cast<int32_t>(static_cast<uint32_t>(a32) << n);
}

#if OVRA_EP_ARM_DSP

// smulwb: (a32 * (int16)b16) >> 16, the exact 48-bit product floored
inline int32_t smulwb(int32_t a32, int32_t b16) {
    int32_t r;
    __asm__("smulwb %0, %1, %2" : "=r"(r) : "r"(a32), "r"(b16));
    return r;
}

// smlawb: acc32 + ((a32 * (int16)b16) >> 16), wrapping
inline int32_t smlawb(int32_t acc32, int32_t a32, int32_t b16) {
    int32_t r;
    __asm__("smlawb %0, %1, %2, %3" : "=r"(r) : "r"(a32), "r"(b16), "r"(acc32));
    return r;
}

// smlal: acc64 + a32 * b32, the product exact, the sum wrapping
inline int64_t smlal(int64_t acc64, int32_t a32, int32_t b32) {
    uint32_t lo = static_cast<uint32_t>(acc64);
    uint32_t hi = static_cast<uint32_t>(static_cast<uint64_t>(acc64) >> 32);
    __asm__("smlal %0, %1, %2, %3" : "+r"(lo), "+r"(hi) : "r"(a32), "r"(b32));
    return static_cast<int64_t>((static_cast<uint64_t>(hi) << 32) | lo);
}

#else

// smulwb: (a32 * (int16)b16) >> 16, the exact 48-bit product floored
inline int32_t smulwb(int32_t a32, int32_t b16) {
    return static_cast<int32_t>((static_cast<int64_t>(a32) * static_cast<int16_t>(b16)) >> 16);
}

// smlawb: acc32 + ((a32 * (int16)b16) >> 16), wrapping
inline int32_t smlawb(int32_t acc32, int32_t a32, int32_t b16) {
    return add32_ovflw(acc32, smulwb(a32, b16));
}

// smlal: acc64 + a32 * b32, the product exact, the sum wrapping
inline int64_t smlal(int64_t acc64, int32_t a32, int32_t b32) {
    return static_cast<int64_t>(static_cast<uint64_t>(acc64) +
                                static_cast<uint64_t>(static_cast<int64_t>(a32) * b32));
}

#endif

#if defined(__aarch64__)

// smulh: (a64 * b64) >> 64, the exact 128-bit product floored
inline int64_t smulh(int64_t a64, int64_t b64) {
    __extension__ using int128 = __int128;
    return static_cast<int64_t>((static_cast<int128>(a64) * b64) >> 64);
}

#endif

}  // namespace ovra::meter
