// The fast kernels of the weighting filter, one per target family, each in a
// file of its own and each giving the general form's bits for a coefficient set
// of the rate table's shape (see has_table_shape). CMake compiles the one that
// the library dispatches to, and the tests build the portable one beside it.
#pragma once

#include <cstdint>

namespace ovra::meter {

// The bound on |w| under which the kernels never wrap and their arithmetic
// equals the general form's.
inline constexpr int64_t kMaxInternal = int64_t{1} << 24;

// True if the kernels below give the general form's bits for this set and
// these delay words: c1 = 0, c2 = -8192, |c3| + |c4| < 8192, delay words that
// are multiples of eight, and a bound on |w| of at most kMaxInternal.
bool has_table_shape(const int16_t* coef, int32_t s0, int32_t s1);

// Each: `frames` (at least 1) frames through the filter; `state` holds
// 8*w[n-1], 8*w[n-2]; has_table_shape(coef, state[0], state[1]) must hold.
void table_shape_portable(const int16_t* pcm, const int16_t* coef, int32_t* state, int32_t frames,
                          int64_t* energy);
void table_shape_arm(const int16_t* pcm, const int16_t* coef, int32_t* state, int32_t frames,
                     int64_t* energy);
void table_shape_aarch64(const int16_t* pcm, const int16_t* coef, int32_t* state, int32_t frames,
                         int64_t* energy);

// The kernel that this build dispatches to, chosen by CMake, and its name.
#if defined(OVRA_EP_KERNEL_ARM)
inline constexpr const char* kTableShapeKernel = "arm";
#elif defined(OVRA_EP_KERNEL_AARCH64)
inline constexpr const char* kTableShapeKernel = "aarch64";
#else
inline constexpr const char* kTableShapeKernel = "portable";
#endif

inline void table_shape_kernel(const int16_t* pcm, const int16_t* coef, int32_t* state, int32_t frames,
                               int64_t* energy) {
#if defined(OVRA_EP_KERNEL_ARM)
    table_shape_arm(pcm, coef, state, frames, energy);
#elif defined(OVRA_EP_KERNEL_AARCH64)
    table_shape_aarch64(pcm, coef, state, frames, energy);
#else
    table_shape_portable(pcm, coef, state, frames, energy);
#endif
}

}  // namespace ovra::meter
