// The exposure meter's module state: one instance per process, set at load,
// reset by Ovra_EP_Init.
#pragma once

#include <cstdint>

#include "meter/rate_table.h"

namespace ovra::meter {

struct MeterState {
    int32_t m_SampleRate = kFallbackRate;                     // also the window length in frames
    const CoefSet* m_pBqCoef = &BqCoefTable[kFallbackIndex];  // always a row of BqCoefTable
    int32_t m_SampleCount = 0;                                // frames in the current window
    int32_t m_Volume = 0;                                     // volume step of the latest call
    int32_t m_BqState[2] = {0, 0};                            // filter delay words, newer first
    int32_t m_DeviceSeen = 0;                                 // 1 once a device has been recorded
    int32_t m_Device = 0;                                     // device of the latest call
    int64_t m_PowerAcc = 0;                                   // weighted energy of the window
    float m_AccScore = 0.0f;                                  // scores since the latest take
};

MeterState& meter();

// Selects a rate and its coefficient set and clears window, filter and score.
void init(int32_t requested_rate);

}  // namespace ovra::meter
