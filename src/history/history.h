// The exposure history's module state (one instance per process, shared by
// every block) and the internal steps of the update.
#pragma once

#include <cstdint>

#include "ovra_ep.h"

namespace ovra::history {

struct HistoryState {
    int32_t normalization_switch = 0;  // 1 from a wrap of the hour ring until the next normalisation
    int64_t m_Score = 0;               // day score of the latest evaluation (capped sum)
    int64_t m_Total = 0;               // complete 24-hour sum of the latest evaluation
    int64_t m_BeforeScore = 0;         // day score of the evaluation before the latest
};

HistoryState& history();

inline constexpr int64_t kFullDose = EP_FULL_DOSE;

// Ovra_EP_Reset on a block known to be there.
void reset_block(EP_History& block);

// Capped sum, total, normalisation, level, percentage; the last step of an update.
void evaluate_day(EP_History& block, int32_t time_diff6);

// The day score: the history summed until it first passes one full dose.
int64_t capped_sum(const EP_History& block);

// The level after `state` for the day score `score`, with hysteresis.
int32_t next_level(int32_t state, int64_t score);

// The dose value of a score in dose units, saturating.
uint32_t dose_of(float score);

// Writes the one priority-6 line for a null argument; true when `p` is null.
bool is_null(const void* p, const char* operation);

}  // namespace ovra::history
