// How a sound server's sink reaches the listener, as the meter must be told:
// what it is (an earphone, a Bluetooth headset, or a loudspeaker that no ear
// takes in: from what the server says, unless devices.toml or --device says
// better), its volume step on a phone's 16-step scale, the rate to record at,
// and the gain to put on the monitor's samples so the meter sees them as a
// phone's audio path would.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovra_dose/device_settings.h"
#include "ovra_dose/sink_kind.h"

namespace ovra::tool {

// What the server says of a sink.
struct SinkFacts {
    std::string name;
    std::string monitor;     // its monitor source
    int32_t rate = 0;        // its own sample rate
    bool bluetooth = false;  // device.bus = bluetooth
    std::string bus;         // device.bus, empty when unset
    std::string form_factor; // device.form_factor, empty when unset
    dose::PortType port = dose::PortType::unknown;  // the active port's type
    std::string bt_address;  // a Bluetooth device's address, "00:1B:66:A1:B2:C3"; empty when none
    double volume = 1.0;     // the loudest channel's volume, 1.0 = 100 %
    std::vector<uint32_t> channel_volumes;  // each channel's, the server's integers (65536 = 100 %)
    double gain = 1.0;       // the same as an amplitude factor (the server's volume curve)
    bool muted = false;
    // Whether the monitor's samples already carry the sink's volume: a
    // software volume does, a hardware one does not, and a PipeWire monitor
    // only with monitor.channel-volumes set.
    bool monitor_has_volume = true;
};

// What the listener forces: --device and --volume; and what a person said of
// each device (devices.toml), read when the run starts.
struct PathOverrides {
    std::optional<int32_t> device;  // EP_DEVICE_*
    std::optional<int32_t> volume;  // 0..15
    std::shared_ptr<const dose::DeviceSettingsFile> settings;
};

// The sink's kind from what the server says of it (its port, form factor and
// bus), before any setting.
dose::SinkClass server_class(const SinkFacts& sink);

// What the meter is handed for this sink.
struct SinkPath {
    int32_t rate = 0;
    int32_t device = 0;
    int32_t volume = 0;  // the Bluetooth step
    // Applied to every monitor sample: an earphone is metered as the samples
    // reach the ear (the volume applied), a Bluetooth headset before its
    // volume (which the library applies from the step).
    float gain = 1.0f;
    dose::SinkKind kind = dose::SinkKind::earphone;  // a speaker's samples are silenced (gain 0)
    dose::SinkEvidence evidence = dose::SinkEvidence::nothing;
    std::optional<double> sensitivity_db;  // set in devices.toml; none: the estimate
    // What turns the samples handed on (the gain on them) into what reaches
    // the ear, for the standard's meter: 1 for an earphone, the sink's volume
    // for a headset (whose samples are before its volume), 0 for a speaker.
    double ear_gain = 1.0;
    std::string sink;        // its name
    std::string bt_address;  // a Bluetooth device's address, else empty
    bool operator==(const SinkPath&) const = default;
};

// A limited sink's protected sink, put in front of it while listen runs, is
// named for it with this after its name; what reaches the ear is what the
// sink itself plays.
inline constexpr std::string_view kProtectedSuffix = ".protected";
std::string protected_name(std::string_view sink);
// The sink that a protected sink plays into; none for any other name.
std::optional<std::string> protected_master(std::string_view sink);

// The step of a volume on the 0..15 scale: 100 % is 15, the nearest step
// (halves up), anything above 100 % is 15 and a muted sink 0.
int32_t volume_step(double volume, bool muted);

// The rate to record at: the sink's own when the meter supports it, else 48000.
int32_t record_rate(int32_t sink_rate);

SinkPath sink_path(const SinkFacts& sink, const PathOverrides& overrides);

}  // namespace ovra::tool
