// The hosts of the tests: the core called directly, lilv with the bundle the
// build made (LV2_PATH points at the build tree), and the LADSPA descriptor
// from the built shared object.
#include "hosts.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <ladspa.h>
#include <lilv/lilv.h>

#include <algorithm>
#include <stdexcept>

#include "ports.h"

namespace ovra::limiter::test {

namespace {

// The control inputs in port order from kLimit.
std::array<float, 4> control_values(const Settings& s) {
    return {static_cast<float>(s.limit_dba), static_cast<float>(s.sensitivity_db), static_cast<float>(s.lookahead_ms),
            static_cast<float>(s.volume_after_db)};
}

// Runs `in` through `process(in_l, in_r, out_l, out_r, frames)` in blocks,
// with in-place buffers as hosts often give, reading the ports after each.
template <typename Process, typename Read>
Outcome in_blocks(const Stereo& in, uint32_t block, Process process, Read read) {
    Outcome run;
    run.out = in;
    std::vector<float> l(block), r(block);
    bool first = true;
    for (std::size_t at = 0; at < in.frames(); at += block) {
        const auto n = static_cast<uint32_t>(std::min<std::size_t>(block, in.frames() - at));
        std::copy_n(in.l.begin() + static_cast<std::ptrdiff_t>(at), n, l.begin());
        std::copy_n(in.r.begin() + static_cast<std::ptrdiff_t>(at), n, r.begin());
        process(l.data(), r.data(), n);
        std::copy_n(l.begin(), n, run.out.l.begin() + static_cast<std::ptrdiff_t>(at));
        std::copy_n(r.begin(), n, run.out.r.begin() + static_cast<std::ptrdiff_t>(at));
        const auto [latency, reduction] = read();
        if (first) run.latency = latency;
        first = false;
        run.deepest_reduction_db = std::max(run.deepest_reduction_db, reduction);
    }
    return run;
}

}  // namespace

Outcome run_core(const Stereo& in, const Settings& settings, int rate, uint32_t block) {
    EarLimiter core(rate);
    core.configure(settings);
    return in_blocks(
        in, block, [&](float* l, float* r, uint32_t n) { core.process(l, r, l, r, n); },
        [&] { return std::pair<uint32_t, double>(core.latency(), core.reduction_db()); });
}

Outcome run_lv2(const Stereo& in, const Settings& settings, int rate, uint32_t block) {
    LilvWorld* world = lilv_world_new();
    lilv_world_load_all(world);
    LilvNode* uri = lilv_new_uri(world, "urn:ovra-ep:ear-limiter");
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    if (!plugin) throw std::runtime_error("lilv finds no urn:ovra-ep:ear-limiter on LV2_PATH");
    LilvInstance* instance = lilv_plugin_instantiate(plugin, rate, nullptr);
    if (!instance) throw std::runtime_error("the LV2 plugin did not instantiate");
    auto controls = control_values(settings);
    float latency = -1, reduction = -1;
    for (uint32_t p = kLimit; p <= kVolumeAfter; ++p) lilv_instance_connect_port(instance, p, &controls[p - kLimit]);
    lilv_instance_connect_port(instance, kLatency, &latency);
    lilv_instance_connect_port(instance, kReduction, &reduction);
    lilv_instance_activate(instance);
    Outcome run = in_blocks(
        in, block,
        [&](float* l, float* r, uint32_t n) {
            lilv_instance_connect_port(instance, kInLeft, l);
            lilv_instance_connect_port(instance, kInRight, r);
            lilv_instance_connect_port(instance, kOutLeft, l);
            lilv_instance_connect_port(instance, kOutRight, r);
            lilv_instance_run(instance, n);
        },
        [&] { return std::pair<uint32_t, double>(static_cast<uint32_t>(latency), reduction); });
    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);
    lilv_node_free(uri);
    lilv_world_free(world);
    return run;
}

Outcome run_ladspa(const Stereo& in, const Settings& settings, int rate, uint32_t block) {
    void* so = dlopen(OVRA_EP_LADSPA_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    if (!so) throw std::runtime_error(std::string("dlopen: ") + dlerror());
    const auto entry = reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(so, "ladspa_descriptor"));
    if (!entry) throw std::runtime_error("no ladspa_descriptor in " OVRA_EP_LADSPA_PLUGIN);
    const LADSPA_Descriptor* d = entry(0);
    LADSPA_Handle h = d->instantiate(d, static_cast<unsigned long>(rate));
    if (!h) throw std::runtime_error("the LADSPA plugin did not instantiate");
    auto controls = control_values(settings);
    float latency = -1, reduction = -1;
    for (unsigned long p = kLimit; p <= kVolumeAfter; ++p) d->connect_port(h, p, &controls[p - kLimit]);
    d->connect_port(h, kLatency, &latency);
    d->connect_port(h, kReduction, &reduction);
    d->activate(h);
    Outcome run = in_blocks(
        in, block,
        [&](float* l, float* r, uint32_t n) {
            d->connect_port(h, kInLeft, l);
            d->connect_port(h, kInRight, r);
            d->connect_port(h, kOutLeft, l);
            d->connect_port(h, kOutRight, r);
            d->run(h, n);
        },
        [&] { return std::pair<uint32_t, double>(static_cast<uint32_t>(latency), reduction); });
    d->cleanup(h);
    dlclose(so);
    return run;
}

}  // namespace ovra::limiter::test
