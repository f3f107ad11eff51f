// The plugins as hosts see them: the LV2 bundle that lilv finds in the build
// tree, its ports as plugin/ports.h has them, its latency port, a rate it
// cannot run at refused; the LADSPA descriptor's ports the same.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <ladspa.h>
#include <lilv/lilv.h>

#include <cmath>
#include <string>

#include "ports.h"

namespace ovra::limiter {
namespace {

class Lv2Plugin : public testing::Test {
protected:
    void SetUp() override {
        world_ = lilv_world_new();
        lilv_world_load_all(world_);
        uri_ = lilv_new_uri(world_, "urn:ovra-ep:ear-limiter");
        plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uri_);
        ASSERT_NE(plugin_, nullptr) << "LV2_PATH: " << (getenv("LV2_PATH") ? getenv("LV2_PATH") : "(unset)");
    }
    void TearDown() override {
        lilv_node_free(uri_);
        lilv_world_free(world_);
    }
    LilvWorld* world_ = nullptr;
    LilvNode* uri_ = nullptr;
    const LilvPlugin* plugin_ = nullptr;
};

TEST_F(Lv2Plugin, IsTheBuildTreesBundleWithPortsAsTheCoreHasThem) {
    char* bundle = lilv_file_uri_parse(lilv_node_as_uri(lilv_plugin_get_bundle_uri(plugin_)), nullptr);
    EXPECT_EQ(std::string(bundle), std::string(OVRA_EP_LV2_BUNDLE) + "/");
    lilv_free(bundle);
    ASSERT_TRUE(lilv_plugin_verify(plugin_));
    ASSERT_EQ(lilv_plugin_get_num_ports(plugin_), kPortCount);

    LilvNode* audio = lilv_new_uri(world_, LILV_URI_AUDIO_PORT);
    LilvNode* control = lilv_new_uri(world_, LILV_URI_CONTROL_PORT);
    LilvNode* input = lilv_new_uri(world_, LILV_URI_INPUT_PORT);
    std::vector<float> min(kPortCount), max(kPortCount), def(kPortCount);
    lilv_plugin_get_port_ranges_float(plugin_, min.data(), max.data(), def.data());
    for (uint32_t i = 0; i < kPortCount; ++i) {
        const PortInfo& want = kPorts[i];
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin_, i);
        EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(plugin_, port)), want.symbol);
        const bool is_audio = want.kind == PortKind::kAudioIn || want.kind == PortKind::kAudioOut;
        const bool is_input = want.kind == PortKind::kAudioIn || want.kind == PortKind::kControlIn;
        EXPECT_EQ(lilv_port_is_a(plugin_, port, is_audio ? audio : control), true) << want.symbol;
        EXPECT_EQ(lilv_port_is_a(plugin_, port, input), is_input) << want.symbol;
        if (want.kind == PortKind::kControlIn) {
            EXPECT_EQ(min[i], want.min) << want.symbol;
            EXPECT_EQ(max[i], want.max) << want.symbol;
            EXPECT_EQ(def[i], want.def) << want.symbol;
        }
    }
    lilv_node_free(audio);
    lilv_node_free(control);
    lilv_node_free(input);

    EXPECT_TRUE(lilv_plugin_has_latency(plugin_));
    EXPECT_EQ(lilv_plugin_get_latency_port_index(plugin_), static_cast<uint32_t>(kLatency));
}

TEST_F(Lv2Plugin, ReportsItsLatencyBeforeAnyAudioAndRefusesARateItCannotRun) {
    EXPECT_EQ(lilv_plugin_instantiate(plugin_, 44000.0, nullptr), nullptr);
    EXPECT_EQ(lilv_plugin_instantiate(plugin_, 48000.5, nullptr), nullptr);
    LilvInstance* instance = lilv_plugin_instantiate(plugin_, 44100.0, nullptr);
    ASSERT_NE(instance, nullptr);
    float controls[4] = {85.0f, 110.0f, 5.0f, 0.0f}, latency = -1, reduction = -1;
    for (uint32_t p = kLimit; p <= kVolumeAfter; ++p) lilv_instance_connect_port(instance, p, &controls[p - kLimit]);
    lilv_instance_connect_port(instance, kLatency, &latency);
    lilv_instance_connect_port(instance, kReduction, &reduction);
    float buffers[4][1] = {};
    for (uint32_t p = kInLeft; p <= kOutRight; ++p) lilv_instance_connect_port(instance, p, buffers[p]);
    lilv_instance_activate(instance);
    lilv_instance_run(instance, 0);  // how hosts ask for the latency
    EXPECT_EQ(latency, 221.0f) << "5 ms at 44.1 kHz";
    EXPECT_EQ(reduction, 0.0f);
    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);
}

TEST(LadspaPlugin, DescriptorHasTheCoresPortsAndOneLabel) {
    void* so = dlopen(OVRA_EP_LADSPA_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(so, nullptr) << dlerror();
    const auto entry = reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(so, "ladspa_descriptor"));
    ASSERT_NE(entry, nullptr);
    const LADSPA_Descriptor* d = entry(0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(entry(1), nullptr);
    EXPECT_STREQ(d->Label, "ovra_ep_ear_limiter");
    EXPECT_TRUE(LADSPA_IS_HARD_RT_CAPABLE(d->Properties));
    ASSERT_EQ(d->PortCount, kPortCount);
    for (unsigned long i = 0; i < kPortCount; ++i) {
        const PortInfo& want = kPorts[i];
        const LADSPA_PortDescriptor pd = d->PortDescriptors[i];
        EXPECT_STREQ(d->PortNames[i], want.name);
        const bool is_audio = want.kind == PortKind::kAudioIn || want.kind == PortKind::kAudioOut;
        const bool is_input = want.kind == PortKind::kAudioIn || want.kind == PortKind::kControlIn;
        EXPECT_EQ(LADSPA_IS_PORT_AUDIO(pd) != 0, is_audio) << want.symbol;
        EXPECT_EQ(LADSPA_IS_PORT_INPUT(pd) != 0, is_input) << want.symbol;
        if (want.kind != PortKind::kControlIn) continue;
        const LADSPA_PortRangeHint& h = d->PortRangeHints[i];
        EXPECT_EQ(h.LowerBound, want.min);
        EXPECT_EQ(h.UpperBound, want.max);
        // The default a LADSPA host works out from the hint.
        const int which = h.HintDescriptor & LADSPA_HINT_DEFAULT_MASK;
        const float def = which == LADSPA_HINT_DEFAULT_0 ? 0.0f
                        : which == LADSPA_HINT_DEFAULT_MAXIMUM ? h.UpperBound
                        : which == LADSPA_HINT_DEFAULT_MINIMUM ? h.LowerBound
                        : which == LADSPA_HINT_DEFAULT_MIDDLE ? (h.LowerBound + h.UpperBound) / 2
                        : std::nanf("");
        EXPECT_EQ(def, want.def) << want.symbol;
    }
    EXPECT_STREQ(d->PortNames[kLatency], "latency");
    EXPECT_EQ(d->instantiate(d, 44000), nullptr);
    dlclose(so);
}

}  // namespace
}  // namespace ovra::limiter
