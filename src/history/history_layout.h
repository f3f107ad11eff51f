// The facts of the 24-hour history that the block, the update, the day
// evaluation and the hosts inside the project share: slots and hours, the dose
// scale, the level thresholds and the hour ring's wrap rule.
#pragma once

#include <cstdint>
#include <iterator>

#include "ovra_ep.h"

namespace ovra::history {

inline constexpr int32_t kSecondsPerSlot = 6;
inline constexpr int32_t kSlotsPerHour = 600;  // the current hour in six-second slots
inline constexpr int32_t kHourBuckets = 23;    // the closed hours
inline constexpr int32_t kLastBucket = kHourBuckets - 1;
static_assert(kSlotsPerHour == std::size(EP_History{}.slot_energy));
static_assert(kHourBuckets == std::size(EP_History{}.hour_energy));
static_assert(kSlotsPerHour * kSecondsPerSlot == 3600);

// One daily dose in dose units, and the scale: a score of one kept up for an
// hour (a score sum of 3600) is 2^31 units.
inline constexpr int64_t kFullDose = EP_FULL_DOSE;
inline constexpr float kScorePerScoreHour = 3600.0f;
inline constexpr float kUnitsPerScoreHour = 2147483648.0f;

// Level thresholds on the day score, in dose units.
inline constexpr int64_t kLowThreshold = 0x33333331;   // just under 40 percent
inline constexpr int64_t kRiseThreshold = 0x40000000;  // 50 percent
inline constexpr int64_t kFallThreshold = 0x59999998;  // just under 70 percent
inline constexpr int64_t kHighThreshold = 0x66666666;  // 80 percent

// The hour ring: a roll-over at a cursor beyond the last bucket wraps it to the
// first, so that bucket is the one the next roll-over closes the hour into.
inline constexpr bool ring_wraps(int32_t hour_pos) { return hour_pos > kLastBucket; }
inline constexpr int32_t bucket_to_close(int32_t hour_pos) { return ring_wraps(hour_pos) ? 0 : hour_pos; }

}  // namespace ovra::history
