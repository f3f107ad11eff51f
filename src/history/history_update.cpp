// Ovra_EP_Hearing_History_update's work: the entry checks, the reset path, the
// gap fill, the fold of a score into its six-second slot and the hour roll-over.
#include <cstddef>
#include <cstdint>

#include "history/history.h"
#include "history/time_step.h"
#include "platform/conversions.h"
#include "platform/float_eval.h"
#include "platform/log.h"

namespace ovra::history {

using platform::kError;
using platform::kInfo;

inline constexpr int32_t kLongestStep = 86400;

uint32_t dose_of(float score) {
    const float per_hour = score / kScorePerScoreHour;
    return platform::trunc_to_u32(per_hour * kUnitsPerScoreHour);
}

namespace {

// Closes the current hour into the oldest bucket, whose content then leaves
// the window evenly through the slots.
void roll_over(HistoryState& s, EP_History& h) {
    h.slot_pos = 0;
    if (ring_wraps(h.hour_pos)) {
        h.hour_pos = 0;
        s.normalization_switch = 1;
    }
    int64_t& bucket = h.hour_energy[h.hour_pos];
    const int64_t old = bucket;
    uint64_t total = 0;
    for (uint32_t slot : h.slot_energy) total += slot;
    const uint32_t share = static_cast<uint32_t>(old / kSlotsPerHour);
    for (uint32_t& slot : h.slot_energy) slot = share;
    bucket = static_cast<int64_t>(total);
    h.hour_pos += 1;
}

// Moves the cursor on by one slot, closing the hour when it passes the last.
void advance(HistoryState& s, EP_History& h) {
    if (h.slot_pos >= kSlotsPerHour - 1) {
        roll_over(s, h);
    } else {
        h.slot_pos += 1;
    }
}

// Starts the block over: the meter is started afresh twice, once here and once
// by the reset, and each start writes its lines.
void reset_path(meter::MeterState& meter, EP_History& h) {
    meter::init(meter, meter.m_SampleRate);
    reset_block(meter, h);
}

// Clears the slots of a gap; the cursor then stands on the slot of the score.
void gap_fill(HistoryState& s, EP_History& h, int32_t time_diff6) {
    for (int32_t n = time_diff6 / kSecondsPerSlot - 1; n > 0; --n) {
        if (h.slot_pos < kSlotsPerHour) h.slot_energy[h.slot_pos] = 0;
        advance(s, h);
    }
}

// The fold's rule by time step: a step forward replaces what the slot held (a
// slot of an hour ago); a short negative code (a few days or months, seen only
// on the reset path, where the slot was just cleared) adds to it; any other
// step drops the score.
bool replaces_slot(int32_t time_diff6) { return time_diff6 > 5; }
bool adds_to_slot(int32_t time_diff6) { return time_diff6 >= -5; }

void fold(EP_History& h, float score, int32_t time_diff6) {
    if (h.slot_pos >= kSlotsPerHour) return;  // a block that came in beyond the hour
    uint32_t& slot = h.slot_energy[h.slot_pos];
    const uint32_t dose = dose_of(score);
    if (replaces_slot(time_diff6)) {
        slot = dose;
    } else if (adds_to_slot(time_diff6)) {
        slot += dose;
    }
}

}  // namespace

void update(HistoryState& s, meter::MeterState& meter, float score, const EP_DateTime& now, EP_History& h) {
    platform::log(kInfo, "ovra_ep_history_update\n");  // pinned text
    if (h.enable == 0) {
        platform::log(kError, "ovra_ep_history_update %d\n", 1);  // pinned text
        return;
    }

    const int32_t time_diff6 = time_step(now, h.last_time);
    const bool unusable = static_cast<uint32_t>(time_diff6) > static_cast<uint32_t>(kLongestStep);
    if (unusable || h.slot_pos < 0 || h.hour_pos < 0) {
        reset_path(meter, h);
    } else if (time_diff6 > 12) {
        gap_fill(s, h, time_diff6);
    } else if (time_diff6 == 0) {
        platform::log(kInfo, "ovra_ep_hearing_history_update : time_diff6(=%d) == 0\n", 0);  // pinned text
        return;
    }

    fold(h, score, time_diff6);
    advance(s, h);
    h.last_time = now;
    evaluate_day(s, h, time_diff6);
}

}  // namespace ovra::history
