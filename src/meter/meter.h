// The exposure meter's state and its operations. The state is a parameter of
// every operation: the C interface holds the process's one instance, and a test
// or a host inside the project may hold meters of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "meter/rate_table.h"
#include "meter/score_steps.h"

namespace ovra::meter {

// Told of every window as it closes, from inside the metering call: the
// window's RMS (1.0 = full scale) and its score. Not part of the C interface;
// a host inside the project sets it. It must not call back into the meter.
struct WindowObserver {
    void (*on_window)(void* context, float rms, float score) = nullptr;
    void* context = nullptr;
};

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
    WindowObserver observer{};                                // kept by init
};

// The tables a window end reads: a window whose RMS is above thresholds[i]
// scores at least scores[i].
struct RiskTables {
    std::span<const float, kScoreSteps> thresholds;
    std::span<const float, kScoreSteps> scores;
};

// Selects a rate and its coefficient set and clears window, filter and score.
void init(MeterState& m, int32_t requested_rate);

// Meters interleaved stereo frames (at least one) played on `device` at
// Bluetooth volume step `volume`, closing every window they complete.
void meter_block(MeterState& m, const RiskTables& tables, std::span<const int16_t> interleaved, int32_t device,
                 int32_t volume);

// Hands out the accumulated score and clears it.
float take_score(MeterState& m);

}  // namespace ovra::meter
