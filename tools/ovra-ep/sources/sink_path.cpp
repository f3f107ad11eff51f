#include "sources/sink_path.h"

#include <algorithm>
#include <cmath>

#include "ovra_ep.h"
#include "ovra_ep_internal.h"

namespace ovra::tool {

int32_t volume_step(double volume, bool muted) {
    if (muted || !(volume > 0)) return 0;
    return static_cast<int32_t>(std::min(15.0, std::floor(15.0 * volume + 0.5)));
}

int32_t record_rate(int32_t sink_rate) {
    return host::is_supported_rate(sink_rate) ? sink_rate : 48000;
}

SinkPath sink_path(const SinkFacts& sink, const PathOverrides& overrides) {
    SinkPath p;
    p.rate = record_rate(sink.rate);
    p.device = overrides.device.value_or(sink.bluetooth ? EP_DEVICE_BT_HEADSET : EP_DEVICE_EARPHONE);
    p.volume = overrides.volume.value_or(volume_step(sink.volume, sink.muted));
    const auto gain = static_cast<float>(sink.gain);
    if (sink.muted) {
        p.gain = 0.0f;  // nothing reaches the ear
    } else if (p.device == EP_DEVICE_EARPHONE) {
        p.gain = sink.monitor_has_volume ? 1.0f : gain;
    } else {
        // The headset applies the volume: take back what the server applied.
        p.gain = sink.monitor_has_volume && gain > 0.0f ? 1.0f / gain : 1.0f;
    }
    return p;
}

}  // namespace ovra::tool
