// How a sound server's sink reaches the listener, as the meter must be told:
// the device (a sink on the Bluetooth bus is a headset), its volume step on a
// phone's 16-step scale, the rate to record at, and the gain to put on the
// monitor's samples so the meter sees them as a phone's audio path would.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ovra::tool {

// What the server says of a sink.
struct SinkFacts {
    std::string name;
    std::string monitor;     // its monitor source
    int32_t rate = 0;        // its own sample rate
    bool bluetooth = false;  // device.bus = bluetooth
    double volume = 1.0;     // the loudest channel's volume, 1.0 = 100 %
    double gain = 1.0;       // the same as an amplitude factor (the server's volume curve)
    bool muted = false;
    // Whether the monitor's samples already carry the sink's volume: a
    // software volume does, a hardware one does not, and a PipeWire monitor
    // only with monitor.channel-volumes set.
    bool monitor_has_volume = true;
};

// What the listener forces: --device and --volume.
struct PathOverrides {
    std::optional<int32_t> device;  // EP_DEVICE_*
    std::optional<int32_t> volume;  // 0..15
};

// What the meter is handed for this sink.
struct SinkPath {
    int32_t rate = 0;
    int32_t device = 0;
    int32_t volume = 0;  // the Bluetooth step
    // Applied to every monitor sample: an earphone is metered as the samples
    // reach the ear (the volume applied), a Bluetooth headset before its
    // volume (which the library applies from the step).
    float gain = 1.0f;
    bool operator==(const SinkPath&) const = default;
};

// The step of a volume on the 0..15 scale: 100 % is 15, the nearest step
// (halves up), anything above 100 % is 15 and a muted sink 0.
int32_t volume_step(double volume, bool muted);

// The rate to record at: the sink's own when the meter supports it, else 48000.
int32_t record_rate(int32_t sink_rate);

SinkPath sink_path(const SinkFacts& sink, const PathOverrides& overrides);

}  // namespace ovra::tool
