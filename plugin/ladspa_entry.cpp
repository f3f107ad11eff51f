// The LADSPA entry point, for PulseAudio's module-ladspa-sink and hosts like
// it: the same core and ports as the LV2 plugin; the latency is an output
// control port named "latency", as LADSPA hosts look for it.
#include <ladspa.h>

#include <array>

#include "ports.h"

namespace ovra::limiter {
namespace {

constexpr unsigned long kUniqueId = 4937;  // "ovra-ep ear limiter"
constexpr const char* kLabel = "ovra_ep_ear_limiter";

struct Instance {
    explicit Instance(int32_t rate) : core(rate) {}
    EarLimiter core;
    LADSPA_Data* ports[kPortCount] = {};
};

LADSPA_Handle instantiate(const LADSPA_Descriptor*, unsigned long rate) {
    if (rate > 1000000) return nullptr;
    try {
        return new Instance(static_cast<int32_t>(rate));
    } catch (...) {  // a rate the A-weighting does not run at, or no memory
        return nullptr;
    }
}

void connect_port(LADSPA_Handle handle, unsigned long port, LADSPA_Data* data) {
    if (port < kPortCount) static_cast<Instance*>(handle)->ports[port] = data;
}

void activate(LADSPA_Handle handle) { static_cast<Instance*>(handle)->core.reset(); }

void run(LADSPA_Handle handle, unsigned long frames) {
    auto* self = static_cast<Instance*>(handle);
    LADSPA_Data* const* p = self->ports;
    const float* controls[4] = {p[kLimit], p[kSensitivity], p[kLookahead], p[kVolumeAfter]};
    self->core.configure(settings_from(controls));
    if (frames > 0 && p[kInLeft] && p[kInRight] && p[kOutLeft] && p[kOutRight])
        self->core.process(p[kInLeft], p[kInRight], p[kOutLeft], p[kOutRight], static_cast<uint32_t>(frames));
    if (p[kLatency]) *p[kLatency] = static_cast<LADSPA_Data>(self->core.latency());
    if (p[kReduction]) *p[kReduction] = static_cast<LADSPA_Data>(self->core.reduction_db());
}

void cleanup(LADSPA_Handle handle) { delete static_cast<Instance*>(handle); }

constexpr LADSPA_PortDescriptor descriptor_of(PortKind kind) {
    switch (kind) {
        case PortKind::kAudioIn: return LADSPA_PORT_AUDIO | LADSPA_PORT_INPUT;
        case PortKind::kAudioOut: return LADSPA_PORT_AUDIO | LADSPA_PORT_OUTPUT;
        case PortKind::kControlIn: return LADSPA_PORT_CONTROL | LADSPA_PORT_INPUT;
        case PortKind::kControlOut: return LADSPA_PORT_CONTROL | LADSPA_PORT_OUTPUT;
    }
    return 0;
}

// LADSPA names a default by where it lies in the range.
constexpr LADSPA_PortRangeHintDescriptor default_hint(const PortInfo& p) {
    if (p.def == 0.0f) return LADSPA_HINT_DEFAULT_0;
    if (p.def == p.max) return LADSPA_HINT_DEFAULT_MAXIMUM;
    if (p.def == p.min) return LADSPA_HINT_DEFAULT_MINIMUM;
    return LADSPA_HINT_DEFAULT_MIDDLE;  // checked below
}

constexpr std::array<LADSPA_PortDescriptor, kPortCount> port_descriptors() {
    std::array<LADSPA_PortDescriptor, kPortCount> d{};
    for (std::size_t i = 0; i < kPortCount; ++i) d[i] = descriptor_of(kPorts[i].kind);
    return d;
}

constexpr std::array<LADSPA_PortRangeHint, kPortCount> range_hints() {
    std::array<LADSPA_PortRangeHint, kPortCount> h{};
    for (std::size_t i = 0; i < kPortCount; ++i) {
        const PortInfo& p = kPorts[i];
        if (p.kind != PortKind::kControlIn) continue;
        h[i] = {LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE | default_hint(p), p.min, p.max};
    }
    return h;
}

constexpr bool defaults_fit() {
    for (const PortInfo& p : kPorts)
        if (p.kind == PortKind::kControlIn && default_hint(p) == LADSPA_HINT_DEFAULT_MIDDLE && p.def != (p.min + p.max) / 2)
            return false;
    return true;
}
static_assert(defaults_fit(), "every control's default is one LADSPA can name");

constexpr auto kPortDescriptors = port_descriptors();
constexpr auto kRangeHints = range_hints();

constexpr std::array<const char*, kPortCount> port_names() {
    std::array<const char*, kPortCount> n{};
    for (std::size_t i = 0; i < kPortCount; ++i) n[i] = kPorts[i].name;
    return n;
}
constexpr auto kPortNames = port_names();

const LADSPA_Descriptor kDescriptor = {
    kUniqueId,
    kLabel,
    LADSPA_PROPERTY_HARD_RT_CAPABLE,
    "ovra-ep ear limiter (stereo)",
    "ovra-ep",
    "ovra-ep developers",
    kPortCount,
    kPortDescriptors.data(),
    kPortNames.data(),
    kRangeHints.data(),
    nullptr,
    instantiate,
    connect_port,
    activate,
    run,
    nullptr,
    nullptr,
    nullptr,
    cleanup,
};

}  // namespace
}  // namespace ovra::limiter

extern "C" __attribute__((visibility("default"))) const LADSPA_Descriptor* ladspa_descriptor(unsigned long index) {
    return index == 0 ? &ovra::limiter::kDescriptor : nullptr;
}
