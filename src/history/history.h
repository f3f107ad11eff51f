// The exposure history's state and its operations on the caller's block. The
// state is a parameter of every operation: the C interface holds the process's
// one instance, shared by every block.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "history/history_layout.h"
#include "meter/meter.h"
#include "ovra_ep.h"

namespace ovra::history {

struct HistoryState {
    int32_t normalization_switch = 0;  // 1 from a wrap of the hour ring until the next normalisation
    int64_t m_Score = 0;               // day score of the latest evaluation (capped sum)
    int64_t m_Total = 0;               // complete 24-hour sum of the latest evaluation
    int64_t m_BeforeScore = 0;         // day score of the evaluation before the latest
};

// Ovra_EP_Reset: clears the block, enables it, starts the meter afresh.
void reset_block(meter::MeterState& meter, EP_History& block);

// Ovra_EP_SetPar: pauses (0) or resumes (1) the block, clamping `value`.
void set_par(EP_History& block, int32_t value);

// Ovra_EP_CleanBuf: zeroes four bytes at each place, the second first.
void clean_buf(std::span<unsigned char, 4> first, std::span<unsigned char, 4> second);

// The getters, each with its log line.
int32_t get_state(const EP_History& block);
int32_t get_percent(const EP_History& block);
int64_t get_energy_score(const EP_History& block);

// Ovra_EP_Hearing_History_update on a block and a date-time known to be there
// and not overlapping.
void update(HistoryState& s, meter::MeterState& meter, float score, const EP_DateTime& now, EP_History& block);

// Capped sum, total, normalisation, level, percentage; the last step of an update.
void evaluate_day(HistoryState& s, EP_History& block, int32_t time_diff6);

// The day score: the history summed until it first passes one full dose.
int64_t capped_sum(const EP_History& block);

// The level after `state` for the day score `score`, with hysteresis.
int32_t next_level(int32_t state, int64_t score);

// The percentage of a day score, 0..1000.
int32_t percent_of(int64_t score);

// What is wrong with a block that a host stored, or an empty string when the
// library can have written it: cursors, flags, level and percentage in range,
// a calendar date-time, buckets an hour can hold, the day score the history's
// capped sum, the percentage and level following from it.
std::string check_block(const EP_History& block);

// The dose value of a score in dose units, saturating.
uint32_t dose_of(float score);

}  // namespace ovra::history
