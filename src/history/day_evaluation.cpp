// The day evaluation: capped day score, complete day total, the normalisation
// after a wrap of the hour ring, the level with hysteresis and the percentage.
#include <cstdint>

#include "history/history.h"
#include "platform/conversions.h"
#include "platform/float_eval.h"
#include "platform/log.h"
#include "platform/wrapping.h"

namespace ovra::history {

using platform::kInfo;

namespace {

// Sums wrap: a damaged block gives a wrong number, never a fault.
using platform::add64_ovflw;

int64_t total_sum(const EP_History& h) {
    int64_t sum = 0;
    for (int64_t bucket : h.hour_energy) sum = add64_ovflw(sum, bucket);
    for (uint32_t slot : h.slot_energy) sum = add64_ovflw(sum, slot);
    return sum;
}

void normalise(HistoryState& s, EP_History& h, double ratio) {
    // pinned text
    platform::log(kInfo, "ovra_ep_hearing_history_update : normalization_switch == 1 && ratio = %lf\n", ratio);
    for (int64_t& bucket : h.hour_energy) bucket = platform::trunc_to_i64(static_cast<double>(bucket) / ratio);
    for (uint32_t& slot : h.slot_energy) slot = platform::trunc_to_u32(static_cast<double>(slot) / ratio);
    s.normalization_switch = 0;
    s.m_Score = capped_sum(h);
}

}  // namespace

// In signed 64 bits, capped at 1000. A damaged block's score can lie outside
// anything updates produce: negative gives 0, beyond ten doses gives 1000.
int32_t percent_of(int64_t score) {
    if (score <= 0) return 0;
    if (score > 10 * kFullDose) return 1000;
    return static_cast<int32_t>(score * 100 / kFullDose);  // at most 1000 here
}

int64_t capped_sum(const EP_History& h) {
    int64_t sum = 0;
    for (int64_t bucket : h.hour_energy) {
        sum = add64_ovflw(sum, bucket);
        if (sum > kFullDose) break;
    }
    for (uint32_t slot : h.slot_energy) {
        sum = add64_ovflw(sum, slot);
        if (sum > kFullDose) break;
    }
    return sum;
}

int32_t next_level(int32_t state, int64_t m) {
    switch (state) {
        case EP_LEVEL_LOW:
            return m > kRiseThreshold ? EP_LEVEL_MID : EP_LEVEL_LOW;
        case EP_LEVEL_MID:
            if (m <= kLowThreshold) return EP_LEVEL_LOW;
            return m > kHighThreshold ? EP_LEVEL_HIGH : EP_LEVEL_MID;
        default:
            if (m <= kLowThreshold) return EP_LEVEL_LOW;
            if (m <= kFallThreshold) return EP_LEVEL_MID;
            return state;
    }
}

void evaluate_day(HistoryState& s, EP_History& h, int32_t time_diff6) {
    s.m_Score = capped_sum(h);
    s.m_Total = total_sum(h);
    const double ratio = static_cast<double>(s.m_Total) / static_cast<double>(kFullDose);
    platform::log(kInfo, "ovra_ep_hearing_history_update : ratio = %lf\n", ratio);  // pinned text
    if (s.normalization_switch == 1 && ratio > 1.0) normalise(s, h, ratio);

    h.state = next_level(h.state, s.m_Score);

    platform::log(kInfo, "ovra_ep_diff6 %d\n", time_diff6);  // pinned text
    platform::log(kInfo, "ovra_ep_score %lld\n", static_cast<long long>(s.m_Score));  // pinned text
    platform::log(kInfo, "ovra_ep_before_score %lld\n", static_cast<long long>(s.m_BeforeScore));  // pinned text
    const int64_t diff = static_cast<int64_t>(static_cast<uint64_t>(s.m_Score) - static_cast<uint64_t>(s.m_BeforeScore));
    platform::log(kInfo, "ovra_ep_diff_score %lld\n", static_cast<long long>(diff));  // pinned text
    s.m_BeforeScore = s.m_Score;

    h.percent = percent_of(s.m_Score);
    platform::log(kInfo, "ovra_ep_percent1 %d %3d:%3d\n", h.percent, h.hour_pos, h.slot_pos / 10);  // pinned text
    h.energy_score = s.m_Score;
}

}  // namespace ovra::history
