// How a sink is handed to the meter: its volume on a phone's 16-step scale,
// the rate recorded, and the gain that makes the monitor's samples what the
// listener hears (an earphone) or what the headset is sent (Bluetooth).
#include <gtest/gtest.h>

#include "ovra_ep.h"
#include "sources/sink_path.h"

namespace {

using ovra::tool::PathOverrides;
using ovra::tool::SinkFacts;

TEST(SinkPath, VolumeStepsAreTheNearestOnTheSixteenStepScale) {
    const struct {
        double volume;
        bool muted;
        int32_t step;
    } cases[] = {
        {1.0, false, 15},   {1.5, false, 15}, {0.5, false, 8},  // 7.5: halves up
        {0.49, false, 7},   {1.0 / 30, false, 1}, {0.03, false, 0},
        {0.0, false, 0},    {1.0, true, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ovra::tool::volume_step(c.volume, c.muted), c.step) << c.volume << (c.muted ? " muted" : "");
    }
}

TEST(SinkPath, RecordsAtTheSinksRateWhenTheMeterHasIt) {
    EXPECT_EQ(ovra::tool::record_rate(44100), 44100);
    EXPECT_EQ(ovra::tool::record_rate(96000), 96000);
    EXPECT_EQ(ovra::tool::record_rate(192000), 48000);
    EXPECT_EQ(ovra::tool::record_rate(0), 48000);
}

TEST(SinkPath, TheGainMakesUpForWhatTheMonitorCarries) {
    SinkFacts half;
    half.rate = 48000;
    half.volume = 0.5;
    half.gain = 0.125;
    SinkFacts bare = half;
    bare.monitor_has_volume = false;
    SinkFacts headset = half;
    headset.bluetooth = true;
    SinkFacts muted_headset = headset;
    muted_headset.muted = true;
    const struct {
        const char* what;
        SinkFacts sink;
        PathOverrides overrides;
        int32_t device, volume;
        float gain;
    } cases[] = {
        {"earphone, volume in the monitor", half, {}, EP_DEVICE_EARPHONE, 8, 1.0f},
        {"earphone, volume not in it", bare, {}, EP_DEVICE_EARPHONE, 8, 0.125f},
        {"headset, volume taken back out", headset, {}, EP_DEVICE_BT_HEADSET, 8, 8.0f},
        {"headset, monitor before the volume", [&] { auto s = headset; s.monitor_has_volume = false; return s; }(),
         {}, EP_DEVICE_BT_HEADSET, 8, 1.0f},
        {"muted headset", muted_headset, {}, EP_DEVICE_BT_HEADSET, 0, 0.0f},
        {"forced to a headset at step 3", bare, {EP_DEVICE_BT_HEADSET, 3}, EP_DEVICE_BT_HEADSET, 3, 1.0f},
        {"a headset forced to an earphone", headset, {EP_DEVICE_EARPHONE, {}}, EP_DEVICE_EARPHONE, 8, 1.0f},
    };
    for (const auto& c : cases) {
        const auto p = ovra::tool::sink_path(c.sink, c.overrides);
        EXPECT_EQ(p.device, c.device) << c.what;
        EXPECT_EQ(p.volume, c.volume) << c.what;
        EXPECT_FLOAT_EQ(p.gain, c.gain) << c.what;
        EXPECT_EQ(p.rate, 48000) << c.what;
    }
}

}  // namespace
