// How a sink is handed to the meter: what it is (from the server's facts,
// devices.toml and --device), its volume on a phone's 16-step scale, the rate
// recorded, and the gain that makes the monitor's samples what the listener
// hears (an earphone) or what the headset is sent (Bluetooth), or silence (a
// loudspeaker).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>

#include "ovra_ep.h"
#include "sources/server/sink_path.h"

namespace {

using ovra::dose::PortType;
using ovra::dose::SinkKind;
using ovra::dose::SinkEvidence;
using ovra::tool::PathOverrides;
using ovra::tool::SinkFacts;

TEST(SinkPath, VolumeStepsAreTheNearestOnTheSixteenStepScale) {
    const struct {
        double volume;
        bool muted;
        int32_t step;
    } cases[] = {
        {1.0, false, 15}, {1.5, false, 15}, {0.5, false, 8},  // 7.5: halves up
        {0.49, false, 7}, {1.0 / 30, false, 1}, {0.03, false, 0},
        {0.0, false, 0},  {1.0, true, 0},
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
        {"forced to a headset at step 3", bare, {EP_DEVICE_BT_HEADSET, 3, nullptr}, EP_DEVICE_BT_HEADSET, 3, 1.0f},
        {"a headset forced to an earphone", headset, {EP_DEVICE_EARPHONE, {}, nullptr}, EP_DEVICE_EARPHONE, 8, 1.0f},
    };
    for (const auto& c : cases) {
        const auto p = ovra::tool::sink_path(c.sink, c.overrides);
        EXPECT_EQ(p.device, c.device) << c.what;
        EXPECT_EQ(p.volume, c.volume) << c.what;
        EXPECT_FLOAT_EQ(p.gain, c.gain) << c.what;
        EXPECT_EQ(p.rate, 48000) << c.what;
    }
}

// The devices.toml of the table below: what a person said of two sinks and a
// Bluetooth address.
std::shared_ptr<const ovra::dose::DeviceSettingsFile> said_of_devices() {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("sink_path_test." + std::to_string(::getpid()) + ".toml");
    std::ofstream(file) << "[sink.usb_cans]\nsensitivity = 104.5\n"
                           "[sink.hdmi_ears]\nkind = \"ear\"\n"
                           "[bluetooth.\"00:1B:66:A1:B2:C3\"]\nkind = \"speaker\"\n"
                           "[sink.bt_speaker_but]\nkind = \"bt\"\nmax-volume = 50\n";
    auto settings = std::make_shared<const ovra::dose::DeviceSettingsFile>(ovra::dose::DeviceSettingsFile::load(file));
    std::filesystem::remove(file);
    return settings;
}

// What decides the kind: --device, then devices.toml (by address before
// name), then the server's port, form factor and bus; a speaker is silenced
// for both meters, a headset's ear gain is the sink's volume.
TEST(SinkPath, TheKindComesFromTheServerUnlessAPersonSaidBetter) {
    const auto settings = said_of_devices();
    const auto facts = [](const std::string& name, PortType port, const std::string& form_factor,
                          const std::string& bus = "", const std::string& address = "") {
        SinkFacts f;
        f.name = name;
        f.rate = 48000;
        f.volume = 0.5;
        f.gain = 0.125;
        f.port = port;
        f.form_factor = form_factor;
        f.bus = bus;
        f.bluetooth = bus == "bluetooth";
        f.bt_address = address;
        return f;
    };
    const struct {
        const char* what;
        SinkFacts sink;
        std::optional<int32_t> device_option;
        SinkKind kind;
        SinkEvidence evidence;
        float gain;
        double ear_gain;
        int32_t volume;
        std::optional<double> sensitivity;
    } cases[] = {
        {"headphone jack", facts("jack", PortType::headphones, "internal"), {}, SinkKind::earphone,
         SinkEvidence::port, 1.0f, 1.0, 8, {}},
        {"laptop speakers", facts("laptop", PortType::speaker, "internal"), {}, SinkKind::speaker, SinkEvidence::port,
         0.0f, 0.0, 8, {}},
        {"HDMI", facts("tv", PortType::hdmi, ""), {}, SinkKind::speaker, SinkEvidence::port, 0.0f, 0.0, 8, {}},
        {"a null sink marked speaker", facts("spk", PortType::unknown, "speaker"), {}, SinkKind::speaker,
         SinkEvidence::form_factor, 0.0f, 0.0, 8, {}},
        {"a null sink marked headphone", facts("ears", PortType::unknown, "headphone"), {}, SinkKind::earphone,
         SinkEvidence::form_factor, 1.0f, 1.0, 8, {}},
        {"nothing said", facts("plain", PortType::unknown, ""), {}, SinkKind::earphone, SinkEvidence::nothing, 1.0f,
         1.0, 8, {}},
        {"a Bluetooth headset", facts("bth", PortType::headset, "", "bluetooth"), {}, SinkKind::bt_headset,
         SinkEvidence::port, 8.0f, 0.125, 8, {}},
        {"a Bluetooth speaker", facts("bts", PortType::unknown, "speaker", "bluetooth"), {}, SinkKind::speaker,
         SinkEvidence::form_factor, 0.0f, 0.0, 8, {}},
        {"calibrated in devices.toml", facts("usb_cans", PortType::unknown, "headphone"), {}, SinkKind::earphone,
         SinkEvidence::form_factor, 1.0f, 1.0, 8, 104.5},
        {"HDMI said to be an ear", facts("hdmi_ears", PortType::hdmi, ""), {}, SinkKind::earphone,
         SinkEvidence::settings, 1.0f, 1.0, 8, {}},
        {"a headset whose address is said to be a speaker",
         facts("any_name", PortType::headset, "", "bluetooth", "00:1B:66:A1:B2:C3"), {}, SinkKind::speaker,
         SinkEvidence::settings, 0.0f, 0.0, 8, {}},
        {"said to be bt (its max-volume a cap, not a scale)", facts("bt_speaker_but", PortType::unknown, "speaker", "bluetooth"), {},
         SinkKind::bt_headset, SinkEvidence::settings, 8.0f, 0.125, 8, {}},
        {"a speaker forced to an earphone", facts("laptop", PortType::speaker, ""), EP_DEVICE_EARPHONE,
         SinkKind::earphone, SinkEvidence::device_option, 1.0f, 1.0, 8, {}},
        {"a speaker forced to a headset", facts("laptop", PortType::speaker, ""), EP_DEVICE_BT_HEADSET,
         SinkKind::bt_headset, SinkEvidence::device_option, 8.0f, 0.125, 8, {}},
    };
    for (const auto& c : cases) {
        const auto p = ovra::tool::sink_path(c.sink, PathOverrides{c.device_option, std::nullopt, settings});
        EXPECT_EQ(p.kind, c.kind) << c.what;
        EXPECT_EQ(p.evidence, c.evidence) << c.what;
        EXPECT_EQ(p.device, c.kind == SinkKind::bt_headset ? EP_DEVICE_BT_HEADSET : EP_DEVICE_EARPHONE) << c.what;
        EXPECT_FLOAT_EQ(p.gain, c.gain) << c.what;
        EXPECT_DOUBLE_EQ(p.ear_gain, c.ear_gain) << c.what;
        EXPECT_EQ(p.volume, c.volume) << c.what;
        EXPECT_EQ(p.sensitivity_db, c.sensitivity) << c.what;
        EXPECT_EQ(p.sink, c.sink.name) << c.what;
    }
}

}  // namespace
