// Block metering: window ends and the score scan, device compensation and its
// log lines, frames behind a window's end, takes.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "meter/meter.h"
#include "meter/weighting_filter.h"
#include "api.h"
#include "ovra_ep.h"
#include "support/log_capture.h"

namespace {

using ovra::api::meter;

constexpr const char* kTag = "jni_Ovra_EP_ver216c_150619";

std::vector<int16_t> noise(std::size_t frames, int amplitude, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<int> d(-amplitude, amplitude - 1);
    std::vector<int16_t> pcm(2 * frames);
    for (auto& s : pcm) s = static_cast<int16_t>(d(rng));
    return pcm;
}

// Energy the filter adds for `frames` frames from the meter's current filter state,
// leaving the meter untouched.
int64_t energy_from(const int16_t* pcm, int32_t frames, int32_t state[2]) {
    int64_t e = 0;
    ovra::meter::weighting_filter(pcm, meter().m_pBqCoef->data(), state, frames, &e);
    return e;
}

std::vector<std::string> window_lines() {
    std::vector<std::string> out;
    for (const auto& l : captured_lines())
        if (l.text.rfind("ovra_ep ", 0) == 0) out.push_back(l.text);
    return out;
}

class BlockMeter : public LibraryTest {};

// ---- Window end and score scan ------------------------------------------------

struct WindowCase {
    const char* name;
    int32_t rate;
    int64_t power_acc;
    int table_index;  // threshold to overwrite, or -1
    float table_value;
    const char* line;
    float score;
};

class WindowEnd : public BlockMeter, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(WindowEnd, ScoresTheRmsOfTheWindow) {
    const WindowCase& c = GetParam();
    Ovra_EP_Init(c.rate);
    if (c.table_index >= 0) m_Ear_risk_thrs[c.table_index] = c.table_value;
    meter().m_SampleCount = c.rate - 1;
    meter().m_PowerAcc = c.power_acc;
    const int16_t silent[2] = {0, 0};
    captured_lines().clear();
    Ovra_EP(silent, 1, EP_DEVICE_EARPHONE, 3);

    ASSERT_FALSE(captured_lines().empty());
    EXPECT_EQ(captured_lines().back(), (LogLine{4, kTag, c.line}));
    EXPECT_EQ(meter().m_SampleCount, 0);
    EXPECT_EQ(meter().m_PowerAcc, 0);
    EXPECT_EQ(Ovra_EP_Get_accumulated_score(), c.score);
}

constexpr int64_t k2p30 = int64_t{1} << 30;

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowEnd,
    ::testing::Values(
        WindowCase{"half_scale_48000", 48000, 48000 * k2p30 / 4, -1, 0, "ovra_ep 3 0.500000 5.000000\n", 5.0f},
        WindowCase{"full_scale_44100", 44100, 44100 * k2p30, -1, 0, "ovra_ep 3 1.000000 40.000000\n", 40.0f},
        WindowCase{"silence", 44100, 0, -1, 0, "ovra_ep 3 0.000000 0.000000\n", 0.0f},
        // an RMS equal to a threshold does not exceed it
        WindowCase{"equal_to_threshold", 48000, 48000 * k2p30 / 4, 7, 0.5f, "ovra_ep 3 0.500000 2.500000\n", 2.5f},
        // the scan does not stop early: the highest index exceeded decides
        WindowCase{"highest_index_decides", 48000, 48000 * k2p30 / 4, 10, 0.25f, "ovra_ep 3 0.500000 40.000000\n",
                   40.0f},
        // 96000 Hz: the RMS divides by the full rate
        WindowCase{"rate_96000", 96000, 96000 * k2p30 / 4, -1, 0, "ovra_ep 3 0.500000 5.000000\n", 5.0f}),
    [](const auto& info) { return std::string(info.param.name); });

// The score steps: each threshold a weighted level in dB relative to an RMS
// of 1.0 (the first, 0.0, scores nothing above silence), each step's score
// twice the one before from 0.078125 up.
TEST(ScoreTable, EachStepHasItsLevelAndScore) {
    constexpr double kThresholdDb[] = {-25.00, -22.01, -18.46, -15.99, -12.98, -9.97, -6.97, -4.09, -2.17, -0.29};
    EXPECT_EQ(m_Ear_risk_thrs[0], 0.0f);
    EXPECT_EQ(m_Ear_risk_score[0], 0.0f);
    for (int i = 1; i < 11; ++i) {
        EXPECT_NEAR(20.0 * std::log10(static_cast<double>(m_Ear_risk_thrs[i])), kThresholdDb[i - 1], 0.005) << i;
        EXPECT_EQ(m_Ear_risk_score[i], 0.078125f * static_cast<float>(1 << (i - 1))) << i;
    }
}

TEST_F(BlockMeter, WindowLineShowsTheVolumeOfTheClosingCall) {
    Ovra_EP_Init(8000);
    const auto pcm = noise(8000, 1000, 1);
    Ovra_EP(pcm.data(), 7999, EP_DEVICE_BT_HEADSET, 4);
    Ovra_EP(pcm.data(), 1, EP_DEVICE_EARPHONE, 9);
    const auto lines = window_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("ovra_ep 9 ", 0), 0u) << lines[0];
}

TEST_F(BlockMeter, ABlockThatExactlyCompletesTheWindowClosesIt) {
    Ovra_EP_Init(8000);
    const auto pcm = noise(8000, 30000, 2);
    Ovra_EP(pcm.data(), 3000, EP_DEVICE_EARPHONE, 0);
    Ovra_EP(pcm.data() + 6000, 5000, EP_DEVICE_EARPHONE, 0);
    EXPECT_EQ(window_lines().size(), 1u);
    EXPECT_EQ(meter().m_SampleCount, 0);
    EXPECT_EQ(meter().m_PowerAcc, 0);
}

// ---- Device compensation -------------------------------------------------------

// One block of four frames, an impulse and three zeros, from rest. The filter
// gives it the energy E = 153712689 at 44.1 kHz (outputs 9894, 6428, -3662,
// -1045: their squares summed), 154600180 at 48 kHz and 160978265 at 96 kHz.
// The compensated energies below are worked out from E with the branch's
// factors in their order: Bluetooth E x 1.9953 x 1.9953 x g x g, with g the
// amplitude gain of the step (1.0 at 15, 0.0708 at 7, 0.0022 at 0), then the
// rate factor (1/2 at 96 kHz), truncated; earphone and unsupported E x rate
// factor. A window's energy already there is added in double, so 2^53 + 1 is
// read as 2^53.
struct BranchCase {
    const char* name;
    int32_t rate, device, volume;
    int64_t before, after;
};

class Compensation : public BlockMeter, public ::testing::WithParamInterface<BranchCase> {};

TEST_P(Compensation, GivesTheWorkedEnergy) {
    const BranchCase& c = GetParam();
    Ovra_EP_Init(c.rate);
    meter().m_PowerAcc = c.before;
    const int16_t impulse[8] = {16384, 16384, 0, 0, 0, 0, 0, 0};
    Ovra_EP(impulse, 4, c.device, c.volume);
    EXPECT_EQ(meter().m_PowerAcc, c.after);
    EXPECT_EQ(meter().m_SampleCount, 4);
    EXPECT_EQ(meter().m_Device, c.device);
    EXPECT_EQ(meter().m_Volume, c.volume);
}

constexpr int64_t k2p53 = int64_t{1} << 53;

INSTANTIATE_TEST_SUITE_P(
    Branches, Compensation,
    ::testing::Values(
        BranchCase{"earphone_44100", 44100, 1, 0, 0, 153712689},
        BranchCase{"bt_15_44100", 44100, 2, 15, 0, 611964352},       // 153712689 x 3.98122209
        BranchCase{"bt_0_44100", 44100, 2, 0, 0, 2961},              // ... x 0.0022^2
        BranchCase{"bt_15_48000", 48000, 2, 15, 0, 615497651},
        BranchCase{"bt_7_48000", 48000, 2, 7, 0, 1544905},           // ... x 0.0708^2
        BranchCase{"bt_16_unsupported", 48000, 2, 16, 0, 154600180},  // out of 0..15: as is
        BranchCase{"bt_minus1_unsupported", 48000, 2, -1, 0, 154600180},
        BranchCase{"device_0", 48000, 0, 3, 0, 154600180},
        BranchCase{"device_5", 48000, 5, 3, 0, 154600180},
        BranchCase{"earphone_96000", 96000, 1, 0, 0, 80489132},      // 160978265 / 2, truncated
        BranchCase{"bt_15_96000", 96000, 2, 15, 0, 320445112},
        BranchCase{"unsupported_96000", 96000, 2, -1, 0, 80489132},
        BranchCase{"bt_15_onto_2p53_plus_1", 48000, 2, 15, k2p53 + 1, k2p53 + 615497652},  // doubles are 2 apart here
        BranchCase{"earphone_onto_2p53_plus_1", 48000, 1, 0, k2p53 + 1, k2p53 + 154600180}),
    [](const auto& info) { return std::string(info.param.name); });

// The attenuation each Bluetooth volume step stands for, as an amplitude gain
// in dB (step 15 first), on top of the headset's base gain of +6.00 dB, which
// the energy also takes twice. One known signal metered at every step must
// come out with exactly these gains: 10^(dB/20) each, within 0.0001.
constexpr double kBaseGainDb = 6.00;
constexpr std::array<double, 16> kStepGainDb = {0.00,   -4.00,  -8.00,  -11.00, -14.00, -17.00, -20.00, -23.00,
                                                -26.00, -29.00, -32.01, -34.02, -37.99, -42.97, -47.96, -53.15};

TEST_F(BlockMeter, EveryBluetoothStepHasItsGain) {
    const auto pcm = noise(4000, 20000, 4);
    int32_t rest[2] = {0, 0};
    Ovra_EP_Init(48000);
    const double e = static_cast<double>(energy_from(pcm.data(), 4000, rest));
    ASSERT_GT(e, 1e10);  // the quietest step still leaves millions
    for (int32_t volume = 0; volume <= 15; ++volume) {
        Ovra_EP_Init(48000);
        Ovra_EP(pcm.data(), 4000, EP_DEVICE_BT_HEADSET, volume);
        const double amplitude = std::sqrt(static_cast<double>(meter().m_PowerAcc) / e);
        const double step_gain = amplitude / std::pow(10.0, kBaseGainDb / 20.0);
        EXPECT_NEAR(step_gain, std::pow(10.0, kStepGainDb[static_cast<std::size_t>(15 - volume)] / 20.0), 1e-4)
            << "step " << volume;
    }
}

// The energy of the frames metered into a window, by rate: as filtered at
// every rate but 96000 Hz, where it is halved.
TEST_F(BlockMeter, EveryRateHasItsFactor) {
    const struct {
        int32_t rate;
        double factor;
    } rates[] = {{8000, 1.0},  {11025, 1.0}, {12000, 1.0}, {16000, 1.0}, {22050, 1.0}, {24000, 1.0},
                 {32000, 1.0}, {44100, 1.0}, {48000, 1.0}, {64000, 1.0}, {88200, 1.0}, {96000, 0.5}};
    const auto pcm = noise(4000, 20000, 9);
    for (const auto& r : rates) {
        Ovra_EP_Init(r.rate);
        int32_t rest[2] = {0, 0};
        const int64_t filtered = energy_from(pcm.data(), 4000, rest);
        for (int32_t device : {EP_DEVICE_EARPHONE, 0}) {  // an unsupported device as well
            Ovra_EP_Init(r.rate);
            Ovra_EP(pcm.data(), 4000, device, 0);
            EXPECT_EQ(meter().m_PowerAcc, static_cast<int64_t>(static_cast<double>(filtered) * r.factor))
                << r.rate << " Hz, device " << device;
        }
    }
}

// ---- Device log lines ----------------------------------------------------------

struct Call {
    int32_t device, volume;
};

struct DeviceCase {
    const char* name;
    std::vector<Call> calls;
    std::vector<LogLine> lines;
    int32_t final_device;
};

class DeviceLines : public BlockMeter, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(DeviceLines, AreWrittenOnFirstSightAndOnChange) {
    const DeviceCase& c = GetParam();
    const int16_t frame[2] = {100, -100};
    for (const Call& call : c.calls) Ovra_EP(frame, 1, call.device, call.volume);
    EXPECT_EQ(captured_lines(), c.lines);
    EXPECT_EQ(meter().m_Device, c.final_device);
    EXPECT_EQ(meter().m_DeviceSeen, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, DeviceLines,
    ::testing::Values(
        DeviceCase{"earphone_bt_earphone",
                   {{1, 0}, {1, 0}, {2, 5}, {2, 5}, {1, 0}, {1, 0}},
                   {{4, kTag, "ovra_ep_earphone\n"}, {4, kTag, "ovra_ep_bt_headset\n"}, {3, kTag, "ovra_ep_earphone\n"}},
                   1},
        DeviceCase{"first_bt_with_step_20", {{2, 20}}, {{4, kTag, "ovra_ep_bt_volume 20\n"}}, 2},
        DeviceCase{"first_bt_then_bad_steps", {{2, 7}, {2, -1}, {2, 16}}, {{4, kTag, "ovra_ep_bt_volume 7\n"}}, 2},
        DeviceCase{"first_unsupported_silent",
                   {{0, 0}, {1, 0}, {5, 0}},
                   {{3, kTag, "ovra_ep_earphone\n"}, {4, kTag, "ovra_ep_unsupported_equip...\n"}},
                   5},
        DeviceCase{"earphone_then_bt_step_16",
                   {{1, 0}, {2, 16}, {2, -1}},
                   {{4, kTag, "ovra_ep_earphone\n"}, {4, kTag, "ovra_ep_unsupported_equip...\n"}},
                   2},
        DeviceCase{"earphone_then_bt_step_minus_1",
                   {{1, 0}, {2, -1}, {2, 3}},
                   {{4, kTag, "ovra_ep_earphone\n"}, {4, kTag, "ovra_ep_unsupported_equip...\n"}},
                   2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BlockMeter, DeviceLinesComeOnceAndBeforeTheWindowLines) {
    Ovra_EP_Init(8000);
    const auto pcm = noise(20000, 20000, 5);
    captured_lines().clear();
    Ovra_EP(pcm.data(), 20000, EP_DEVICE_BT_HEADSET, 5);
    const auto texts = captured_texts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], "ovra_ep_bt_volume 5\n");
    EXPECT_EQ(texts[1].rfind("ovra_ep 5 ", 0), 0u);
    EXPECT_EQ(texts[2].rfind("ovra_ep 5 ", 0), 0u);
}

// ---- Frames behind a window's end ------------------------------------------------

struct RemainderCase {
    int32_t rate, device, volume;
};

class Remainder : public BlockMeter, public ::testing::WithParamInterface<RemainderCase> {};

// The frames behind the split open the next window: compensated like any
// others and counted.
TEST_P(Remainder, BelongsToTheNextWindow) {
    const RemainderCase& c = GetParam();
    Ovra_EP_Init(c.rate);
    const auto pcm = noise(c.rate, 20000, 6);
    Ovra_EP(pcm.data(), c.rate - 100, c.device, c.volume);
    int32_t state[2] = {meter().m_BqState[0], meter().m_BqState[1]};
    energy_from(pcm.data(), 100, state);
    const int32_t state_at_tail[2] = {state[0], state[1]};
    energy_from(pcm.data() + 200, 156, state);

    // The same 156 frames, from the same filter state, at the start of a window.
    const ovra::meter::MeterState before_split = meter();
    meter().m_BqState[0] = state_at_tail[0];
    meter().m_BqState[1] = state_at_tail[1];
    meter().m_SampleCount = 0;
    meter().m_PowerAcc = 0;
    Ovra_EP(pcm.data() + 200, 156, c.device, c.volume);
    const int64_t at_window_start = meter().m_PowerAcc;
    meter() = before_split;

    captured_lines().clear();
    Ovra_EP(pcm.data(), 256, c.device, c.volume);
    EXPECT_EQ(window_lines().size(), 1u);
    EXPECT_EQ(meter().m_SampleCount, 156);
    EXPECT_EQ(meter().m_PowerAcc, at_window_start);
    EXPECT_GT(meter().m_PowerAcc, 0);
    EXPECT_EQ(meter().m_BqState[0], state[0]);
    EXPECT_EQ(meter().m_BqState[1], state[1]);

    Ovra_EP(pcm.data(), c.rate - 156 - 1, c.device, c.volume);
    EXPECT_EQ(window_lines().size(), 1u);
    Ovra_EP(pcm.data(), 1, c.device, c.volume);
    EXPECT_EQ(window_lines().size(), 2u);
    EXPECT_EQ(meter().m_SampleCount, 0);
}

INSTANTIATE_TEST_SUITE_P(Devices, Remainder,
                         ::testing::Values(RemainderCase{44100, 1, 0}, RemainderCase{44100, 2, 0},
                                           RemainderCase{48000, 2, 15}, RemainderCase{96000, 1, 0},
                                           RemainderCase{96000, 5, 0}));

TEST_F(BlockMeter, ABlockOfSeveralWindowsClosesEachOne) {
    Ovra_EP_Init(8000);
    const auto pcm = noise(20000, 30000, 7);
    Ovra_EP(pcm.data(), 20000, EP_DEVICE_EARPHONE, 0);
    EXPECT_EQ(window_lines().size(), 2u);
    EXPECT_EQ(meter().m_SampleCount, 4000);
    EXPECT_GT(Ovra_EP_Get_accumulated_score(), 0.0f);
}

// The window observer hears of every window as it closes, with the RMS and
// score that its log line prints, and an Init keeps it.
TEST_F(BlockMeter, TheWindowObserverHearsEveryWindow) {
    struct Heard {
        std::vector<std::pair<float, float>> windows;
    } heard;
    meter().observer = {[](void* context, float rms, float score) {
                            static_cast<Heard*>(context)->windows.emplace_back(rms, score);
                        },
                        &heard};
    Ovra_EP_Init(8000);
    const auto pcm = noise(20000, 30000, 7);
    Ovra_EP(pcm.data(), 20000, EP_DEVICE_EARPHONE, 0);
    const auto lines = window_lines();
    ASSERT_EQ(heard.windows.size(), 2u);
    ASSERT_EQ(lines.size(), 2u);
    float sum = 0.0f;
    for (std::size_t i = 0; i < 2; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "ovra_ep 0 %lf %f\n", static_cast<double>(heard.windows[i].first),
                      static_cast<double>(heard.windows[i].second));
        EXPECT_EQ(lines[i], line);
        sum += heard.windows[i].second;
    }
    EXPECT_EQ(Ovra_EP_Get_accumulated_score(), sum);
    meter().observer = {};
}

// Without gains and at a rate factor of 1 the energy is exact, so how the host
// cuts its blocks changes nothing at all.
TEST_F(BlockMeter, BlockSizesDoNotChangeTheResult) {
    std::mt19937_64 rng(8);
    for (int32_t rate : {8000, 11025, 44100, 48000}) {
        const std::size_t frames = static_cast<std::size_t>(rate) * 7 / 2;
        auto pcm = noise(frames, 32768, static_cast<uint64_t>(rate));
        for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(pcm[i] * (i % 7000) / 7000);

        Ovra_EP_Init(rate);
        captured_lines().clear();
        Ovra_EP(pcm.data(), static_cast<int32_t>(frames), EP_DEVICE_EARPHONE, 0);
        const auto whole_lines = window_lines();
        const auto whole = meter();
        const float whole_score = Ovra_EP_Get_accumulated_score();

        Ovra_EP_Init(rate);
        captured_lines().clear();
        for (std::size_t done = 0; done < frames;) {
            const std::size_t n = std::min<std::size_t>(frames - done, 1 + rng() % 30000);
            Ovra_EP(pcm.data() + 2 * done, static_cast<int32_t>(n), EP_DEVICE_EARPHONE, 0);
            done += n;
        }
        EXPECT_EQ(window_lines(), whole_lines) << rate;
        EXPECT_EQ(whole_lines.size(), 3u);
        EXPECT_EQ(meter().m_SampleCount, whole.m_SampleCount);
        EXPECT_EQ(meter().m_PowerAcc, whole.m_PowerAcc);
        EXPECT_EQ(meter().m_BqState[0], whole.m_BqState[0]);
        EXPECT_EQ(Ovra_EP_Get_accumulated_score(), whole_score);
    }
}

// ---- Takes and bad arguments ------------------------------------------------------

TEST_F(BlockMeter, ATakeHandsOutTheSumOnce) {
    Ovra_EP_Init(8000);
    meter().m_SampleCount = 7999;
    meter().m_PowerAcc = 8000 * k2p30 / 4;  // 5.0
    const int16_t silent[2] = {0, 0};
    Ovra_EP(silent, 1, EP_DEVICE_EARPHONE, 0);
    meter().m_SampleCount = 7999;
    meter().m_PowerAcc = 8000 * k2p30;  // 40.0
    Ovra_EP(silent, 1, EP_DEVICE_EARPHONE, 0);
    EXPECT_EQ(Ovra_EP_Get_accumulated_score(), 45.0f);
    EXPECT_EQ(Ovra_EP_Get_accumulated_score(), 0.0f);
    EXPECT_TRUE(std::none_of(captured_lines().begin(), captured_lines().end(),
                             [](const LogLine& l) { return l.text.find("accumulated") != std::string::npos; }));
}

TEST_F(BlockMeter, EmptyBlocksAndNullBuffersChangeNothing) {
    const int16_t frame[2] = {1000, 1000};
    for (int32_t n : {0, -1, INT32_MIN}) Ovra_EP(frame, n, EP_DEVICE_BT_HEADSET, 7);
    EXPECT_TRUE(captured_lines().empty());
    Ovra_EP(nullptr, 100, EP_DEVICE_BT_HEADSET, 7);
    ASSERT_EQ(captured_lines().size(), 1u);
    EXPECT_EQ(captured_lines()[0].priority, 6);
    EXPECT_EQ(meter().m_Volume, 0);
    EXPECT_EQ(meter().m_DeviceSeen, 0);
    EXPECT_EQ(meter().m_SampleCount, 0);
}

}  // namespace
