// The LV2 entry point: one stereo plugin over the ear limiter's core, its
// latency reported on the port that lv2:reportsLatency marks.
#include <lv2/core/lv2.h>

#include <cmath>
#include <new>

#include "ports.h"

namespace ovra::limiter {
namespace {

constexpr const char* kUri = "urn:ovra-ep:ear-limiter";

struct Instance {
    explicit Instance(int32_t rate) : core(rate) {}
    EarLimiter core;
    const float* in[2] = {};
    float* out[2] = {};
    const float* controls[4] = {};
    float* latency = nullptr;
    float* reduction = nullptr;
};

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const*) {
    if (!(rate >= 1.0 && rate <= 1e6) || rate != std::floor(rate)) return nullptr;
    try {
        return new Instance(static_cast<int32_t>(rate));
    } catch (...) {  // a rate the A-weighting does not run at, or no memory
        return nullptr;
    }
}

void connect_port(LV2_Handle handle, uint32_t port, void* data) {
    auto* self = static_cast<Instance*>(handle);
    switch (port) {
        case kInLeft:
        case kInRight: self->in[port - kInLeft] = static_cast<const float*>(data); break;
        case kOutLeft:
        case kOutRight: self->out[port - kOutLeft] = static_cast<float*>(data); break;
        case kLimit:
        case kSensitivity:
        case kLookahead:
        case kVolumeAfter: self->controls[port - kLimit] = static_cast<const float*>(data); break;
        case kLatency: self->latency = static_cast<float*>(data); break;
        case kReduction: self->reduction = static_cast<float*>(data); break;
        default: break;
    }
}

void activate(LV2_Handle handle) { static_cast<Instance*>(handle)->core.reset(); }

void run(LV2_Handle handle, uint32_t frames) {
    auto* self = static_cast<Instance*>(handle);
    self->core.configure(settings_from(self->controls));
    if (frames > 0 && self->in[0] && self->in[1] && self->out[0] && self->out[1])
        self->core.process(self->in[0], self->in[1], self->out[0], self->out[1], frames);
    if (self->latency) *self->latency = static_cast<float>(self->core.latency());
    if (self->reduction) *self->reduction = static_cast<float>(self->core.reduction_db());
}

void deactivate(LV2_Handle) {}

void cleanup(LV2_Handle handle) { delete static_cast<Instance*>(handle); }

const void* extension_data(const char*) { return nullptr; }

constexpr LV2_Descriptor kDescriptor = {kUri, instantiate, connect_port, activate, run, deactivate, cleanup, extension_data};

}  // namespace
}  // namespace ovra::limiter

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &ovra::limiter::kDescriptor : nullptr;
}
