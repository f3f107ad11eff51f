/*
 * Decides how a sink is to be metered. sink_path() settles the sink's kind first, because the
 * device, the gain and the ear gain all follow from it, and draws on server_class(), record_rate()
 * and volume_step() for the rest. The functions keep no state, so the same facts and overrides
 * give the same path.
 */
#include "sources/server/sink_path.h"

#include <algorithm>
#include <cmath>

#include "ovra_ep.h"
#include "ovra_ep_internal.h"

namespace ovra::tool {

std::string protected_name(std::string_view sink) { return std::string(sink) + std::string(kProtectedSuffix); }

std::optional<std::string> protected_master(std::string_view sink) {
    // The suffix alone names no master: "usb.protected" gives "usb", while ".protected" gives
    // none.
    if (sink.size() <= kProtectedSuffix.size() || !sink.ends_with(kProtectedSuffix)) return std::nullopt;
    return std::string(sink.substr(0, sink.size() - kProtectedSuffix.size()));
}

int32_t volume_step(double volume, bool muted) {
    // Written as a negation so that a NaN volume also ends here, before the cast to an integer.
    if (muted || !(volume > 0)) return 0;
    // 0.5 gives floor(8.0) = 8; 0.03 gives floor(0.95) = 0, so a very quiet sink can have step 0
    // without being muted.
    return static_cast<int32_t>(std::min(15.0, std::floor(15.0 * volume + 0.5)));
}

int32_t record_rate(int32_t sink_rate) {
    return host::is_supported_rate(sink_rate) ? sink_rate : 48000;
}

dose::SinkClass server_class(const SinkFacts& sink) {
    return dose::classify_sink({sink.port, sink.form_factor, sink.bluetooth ? std::string_view("bluetooth") : sink.bus});
}

// --device first, then devices.toml, then what the server says.
SinkPath sink_path(const SinkFacts& sink, const PathOverrides& overrides) {
    const std::optional<dose::DeviceSettings> said =
        overrides.settings ? overrides.settings->find(sink.name, sink.bt_address) : std::nullopt;
    SinkPath p;
    p.sink = sink.name;
    p.bt_address = sink.bt_address;
    p.rate = record_rate(sink.rate);
    if (overrides.device) {
        p.kind = *overrides.device == EP_DEVICE_BT_HEADSET ? dose::SinkKind::bt_headset : dose::SinkKind::earphone;
        p.evidence = dose::SinkEvidence::device_option;
    } else if (said && said->kind) {
        p.kind = *said->kind;
        p.evidence = dose::SinkEvidence::settings;
    } else {
        const dose::SinkClass c = server_class(sink);
        p.kind = c.kind;
        p.evidence = c.evidence;
    }
    // Taken even when --device decided the kind above.
    if (said) p.sensitivity_db = said->sensitivity_db;
    // A speaker gets the earphone device too, so the gain branches below must test for the speaker
    // first.
    p.device = p.kind == dose::SinkKind::bt_headset ? EP_DEVICE_BT_HEADSET : EP_DEVICE_EARPHONE;
    p.volume = overrides.volume.value_or(volume_step(sink.volume, sink.muted));
    const auto gain = static_cast<float>(sink.gain);
    if (sink.muted || p.kind == dose::SinkKind::speaker) {
        // Nothing reaches an ear: the meters are handed silence, so the day
        // goes on as in silence and the standard's dose adds nothing.
        p.gain = 0.0f;
        p.ear_gain = 0.0;
    } else if (p.device == EP_DEVICE_EARPHONE) {
        p.gain = sink.monitor_has_volume ? 1.0f : gain;
    } else {
        // The headset applies the volume: take back what the server applied.
        p.gain = sink.monitor_has_volume && gain > 0.0f ? 1.0f / gain : 1.0f;
        p.ear_gain = sink.gain;
    }
    return p;
}

}  // namespace ovra::tool
