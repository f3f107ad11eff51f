// Rate selection, the fallback, and the fresh start that Ovra_EP_Init gives.
#include <gtest/gtest.h>

#include <vector>

#include "meter/meter.h"
#include "api.h"
#include "ovra_ep.h"
#include "support/log_capture.h"

namespace {

using ovra::meter::BqCoefTable;
using ovra::api::meter;
using ovra::meter::SampleRateTable;

class MeterInit : public LibraryTest {};

TEST_F(MeterInit, EachSupportedRateSelectsItsOwnRow) {
    for (std::size_t i = 0; i < SampleRateTable.size(); ++i) {
        Ovra_EP_Init(SampleRateTable[i]);
        EXPECT_EQ(meter().m_SampleRate, SampleRateTable[i]);
        EXPECT_EQ(meter().m_pBqCoef, &BqCoefTable[i]) << SampleRateTable[i];
    }
}

TEST_F(MeterInit, UnsupportedRatesFallBackTo44100AndLogTheRequest) {
    for (int32_t requested : {44101, 0, -48000, INT32_MIN, INT32_MAX}) {
        Ovra_EP_Init(96000);
        captured_lines().clear();
        Ovra_EP_Init(requested);
        EXPECT_EQ(meter().m_SampleRate, 44100);
        EXPECT_EQ(meter().m_pBqCoef, &BqCoefTable[7]);
        const std::vector<LogLine> expected = {
            {3, "jni_Ovra_EP_ver216c_150619", "ovra_ep_init " + std::to_string(requested) + " \n"},
            {3, "jni_Ovra_EP_ver216c_150619", "ovra_ep_init conversion " + std::to_string(requested) + " \n"},
        };
        EXPECT_EQ(captured_lines(), expected);
    }
}

// At load the meter runs 44100-frame windows through the 44100 Hz set, so the
// same audio gives the same window before and after Ovra_EP_Init(44100).
TEST_F(MeterInit, AtLoadTheRateAndItsSetArePaired) {
    std::vector<int16_t> pcm(2 * 4410);
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>((i * 7919) % 20000 - 10000);
    Ovra_EP(pcm.data(), 4410, EP_DEVICE_EARPHONE, 0);
    const int64_t at_load = meter().m_PowerAcc;
    EXPECT_EQ(meter().m_SampleRate, 44100);

    Ovra_EP_Init(44100);
    Ovra_EP(pcm.data(), 4410, EP_DEVICE_EARPHONE, 0);
    EXPECT_EQ(meter().m_PowerAcc, at_load);
    EXPECT_GT(at_load, 0);
}

TEST_F(MeterInit, ClearsWindowFilterAndScoreButKeepsTheDevice) {
    Ovra_EP_Init(8000);
    std::vector<int16_t> loud(2 * 8100);
    for (std::size_t i = 0; i < loud.size(); ++i) loud[i] = static_cast<int16_t>((i * 2654435761u) >> 17);
    Ovra_EP(loud.data(), 8100, EP_DEVICE_BT_HEADSET, 15);
    ASSERT_GT(meter().m_SampleCount, 0);
    ASSERT_GT(meter().m_AccScore, 0.0f);

    Ovra_EP_Init(8000);  // the same rate again
    EXPECT_EQ(meter().m_SampleRate, 8000);
    EXPECT_EQ(meter().m_pBqCoef, &BqCoefTable[0]);
    EXPECT_EQ(meter().m_SampleCount, 0);
    EXPECT_EQ(meter().m_PowerAcc, 0);
    EXPECT_EQ(meter().m_BqState[0], 0);
    EXPECT_EQ(meter().m_BqState[1], 0);
    EXPECT_EQ(Ovra_EP_Get_accumulated_score(), 0.0f);
    EXPECT_EQ(meter().m_Device, EP_DEVICE_BT_HEADSET);
    EXPECT_EQ(meter().m_Volume, 15);

    captured_lines().clear();
    Ovra_EP(loud.data(), 1, EP_DEVICE_BT_HEADSET, 15);
    EXPECT_TRUE(captured_lines().empty());
}

}  // namespace
