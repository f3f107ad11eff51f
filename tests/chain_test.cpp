// The whole chain: audio metered at 48000 Hz, taken and folded every six
// seconds of audio for an hour, ends at the level and percentage that the
// score table predicts.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/dates.h"
#include "support/log_capture.h"

namespace {

class Chain : public LibraryTest {};

TEST_F(Chain, AnHourOfAToneAtAKnownScore) {
    constexpr int32_t kRate = 48000;
    constexpr int kStep = 6 * kRate;  // six seconds of audio
    // 4 kHz sits in the filter's pass band; 6 s hold a whole number of cycles.
    // Weighted RMS about 0.27 of full scale: above threshold 5 (0.224341), below 6.
    std::vector<int16_t> pcm(2 * kStep);
    const double amplitude = 0.27 * std::sqrt(2.0) * 32768.0;
    for (int i = 0; i < kStep; ++i) {
        const auto s = static_cast<int16_t>(std::lrint(amplitude * std::sin(2.0 * M_PI * 4000.0 * i / kRate)));
        pcm[2 * i] = s;
        pcm[2 * i + 1] = s;
    }

    EP_History h;
    Ovra_EP_Init(kRate);
    Ovra_EP_Reset(&h);
    const int64_t t0 = utc(2026, 11, 31, 9, 0, 0);
    const EP_DateTime start = date_time(t0);
    Ovra_EP_Hearing_History_update(Ovra_EP_Get_accumulated_score(), &start, &h);  // starts over

    const float per_second = 1.25f;  // the score of the step from 0.224341 to 0.31719
    for (int k = 1; k <= 600; ++k) {
        for (int b = 0; b < kStep; b += 1024) Ovra_EP(pcm.data() + 2 * b, std::min(1024, kStep - b), 1, 0);
        const float score = Ovra_EP_Get_accumulated_score();
        ASSERT_EQ(score, 6.0f * per_second) << "step " << k;
        const EP_DateTime now = date_time(t0 + 6 * k);
        Ovra_EP_Hearing_History_update(score, &now, &h);
        captured_lines().clear();
    }
    // Each six seconds store the dose of 6 x 1.25 = 7.5, 7.5 / 3600 x 2^31 in
    // single precision: 4473924 units. The first 599 closed the hour into
    // bucket 0 (past one dose, so the day score takes it whole), the last lies
    // in slot 0 of the new hour: 600 of them, just under 1.25 doses (124 %).
    constexpr int64_t dose = 4473924;
    EXPECT_EQ(h.hour_energy[0], 599 * dose);
    EXPECT_EQ(Ovra_EP_HearingEnergyScore_GetState(&h), 600 * dose);
    EXPECT_EQ(Ovra_EP_Percent_GetState(&h), 124);
    EXPECT_EQ(Ovra_EP_GetState(&h), EP_LEVEL_HIGH);
}

}  // namespace
