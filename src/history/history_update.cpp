// Ovra_EP_Hearing_History_update: entry checks, the reset path, the gap fill,
// the fold of a score into its six-second slot and the hour roll-over.
#include <cstddef>
#include <cstdint>

#include "history/history.h"
#include "history/time_step.h"
#include "meter/meter.h"
#include "platform/conversions.h"
#include "platform/float_eval.h"
#include "platform/log.h"

namespace ovra::history {

using platform::kError;
using platform::kInfo;

inline constexpr int32_t kSlotsPerHour = 600;
inline constexpr int32_t kLastBucket = 22;
inline constexpr int32_t kLongestStep = 86400;

uint32_t dose_of(float score) {
    const float per_hour = score / 3600.0f;
    return platform::trunc_to_u32(per_hour * 2147483648.0f);
}

namespace {

// Closes the current hour into the oldest bucket, whose content then leaves
// the window evenly through the slots.
void roll_over(EP_History& h) {
    h.slot_pos = 0;
    if (h.hour_pos > kLastBucket) {  // wrap of the hour ring
        h.hour_pos = 0;
        history().normalization_switch = 1;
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
void advance(EP_History& h) {
    if (h.slot_pos >= kSlotsPerHour - 1) {
        roll_over(h);
    } else {
        h.slot_pos += 1;
    }
}

void reset_path(EP_History& h) {
    meter::init(meter::meter().m_SampleRate);
    Ovra_EP_CleanBuf(reinterpret_cast<unsigned char*>(&h.slot_energy[0]), reinterpret_cast<unsigned char*>(&h));
    reset_block(h);
    h.state = 0;
    h.enable = 1;
}

// Clears the slots of a gap; the cursor then stands on the slot of the score.
void gap_fill(EP_History& h, int32_t time_diff6) {
    for (int32_t n = time_diff6 / 6 - 1; n > 0; --n) {
        if (h.slot_pos < kSlotsPerHour) h.slot_energy[h.slot_pos] = 0;
        advance(h);
    }
}

void fold(EP_History& h, float score, int32_t time_diff6) {
    if (h.slot_pos >= kSlotsPerHour) return;  // a block that came in beyond the hour
    uint32_t& slot = h.slot_energy[h.slot_pos];
    const uint32_t dose = dose_of(score);
    if (time_diff6 > 5) {
        slot = dose;
    } else if (time_diff6 >= -5) {
        slot += dose;
    }
}

void update(float score, const EP_DateTime& now, EP_History& h) {
    platform::log(kInfo, "ovra_ep_history_update\n");
    if (h.enable == 0) {
        platform::log(kError, "ovra_ep_history_update %d\n", 1);
        return;
    }

    const int32_t time_diff6 = time_step(now, h.last_time);
    const bool unusable = static_cast<uint32_t>(time_diff6) > static_cast<uint32_t>(kLongestStep);
    if (unusable || h.slot_pos < 0 || h.hour_pos < 0) {
        reset_path(h);
    } else if (time_diff6 > 12) {
        gap_fill(h, time_diff6);
    } else if (time_diff6 == 0) {
        platform::log(kInfo, "ovra_ep_hearing_history_update : time_diff6(=%d) == 0\n", 0);
        return;
    }

    fold(h, score, time_diff6);
    advance(h);
    h.last_time = now;
    evaluate_day(h, time_diff6);
}

}  // namespace

}  // namespace ovra::history

extern "C" void Ovra_EP_Hearing_History_update(float score, const EP_DateTime* now, EP_History* history) {
    if (ovra::history::is_null(now, "ovra_ep_history_update now") ||
        ovra::history::is_null(history, "ovra_ep_history_update")) {
        return;
    }
    const EP_DateTime when = *now;  // the host's record may lie inside the block
    ovra::history::update(score, when, *history);
}
