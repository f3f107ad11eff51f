// The sink's classification from the server's facts: the port first, then
// the form factor, the bus for Bluetooth, and what is unknown taken for an ear.
#include <gtest/gtest.h>

#include <array>

#include "ovra_dose/sink_kind.h"

namespace ovra::dose {
namespace {

// The one table of names: each kind's name reads back as that kind, and no
// other word is a kind.
TEST(SinkKind, NamesReadBackAsTheirKind) {
    const struct {
        SinkKind kind;
        const char* name;
    } cases[] = {{SinkKind::earphone, "ear"}, {SinkKind::bt_headset, "bt"}, {SinkKind::speaker, "speaker"}};
    for (const auto& c : cases) {
        EXPECT_EQ(kind_name(c.kind), c.name);
        EXPECT_EQ(kind_from_name(c.name), c.kind);
    }
    for (const char* word : {"earphone", "bt_headset", "Ear", "", "speakers"}) {
        EXPECT_FALSE(kind_from_name(word).has_value()) << word;
    }
    EXPECT_EQ(kind_choices(), "ear, speaker or bt");
    EXPECT_EQ(kind_choices("\""), "\"ear\", \"speaker\" or \"bt\"");
}

// A port type is named as the server's headers name it; unknown has none.
TEST(SinkKind, PortsHaveTheServersNames) {
    const struct {
        PortType port;
        std::optional<std::string_view> name;
    } cases[] = {{PortType::unknown, std::nullopt}, {PortType::aux, "aux"},
                 {PortType::headphones, "headphones"}, {PortType::hdmi, "hdmi"},
                 {PortType::bluetooth, "bluetooth"}, {PortType::analog, "analog"}};
    for (const auto& c : cases) EXPECT_EQ(port_name(c.port), c.name) << static_cast<int>(c.port);
}

TEST(SinkKind, FromPortFormFactorAndBus) {
    using P = PortType;
    using K = SinkKind;
    using E = SinkEvidence;
    struct Case {
        const char* what;
        SinkDescription sink;
        SinkKind kind;
        SinkEvidence evidence;
    };
    const std::array<Case, 18> cases = {{
        {"laptop headphone jack", {P::headphones, "internal", "pci"}, K::earphone, E::port},
        {"laptop speakers", {P::speaker, "internal", "pci"}, K::speaker, E::port},
        {"HDMI monitor", {P::hdmi, "", "pci"}, K::speaker, E::port},
        {"line out to an amplifier", {P::line, "", "pci"}, K::speaker, E::port},
        {"phone earpiece", {P::earpiece, "", ""}, K::earphone, E::port},
        {"headset port", {P::headset, "", "usb"}, K::earphone, E::port},
        {"USB headset, analog port", {P::analog, "headset", "usb"}, K::earphone, E::form_factor},
        {"USB loudspeakers", {P::unknown, "speaker", "usb"}, K::speaker, E::form_factor},
        {"TV", {P::unknown, "tv", ""}, K::speaker, E::form_factor},
        {"hi-fi", {P::unknown, "hifi", ""}, K::speaker, E::form_factor},
        {"computer", {P::unknown, "computer", ""}, K::speaker, E::form_factor},
        {"car kit", {P::unknown, "car", "bluetooth"}, K::speaker, E::form_factor},
        {"Bluetooth headphones", {P::headphones, "headphone", "bluetooth"}, K::bt_headset, E::port},
        {"Bluetooth hands-free headset", {P::unknown, "hands-free", "bluetooth"}, K::bt_headset, E::form_factor},
        {"Bluetooth speaker", {P::unknown, "speaker", "bluetooth"}, K::speaker, E::form_factor},
        {"Bluetooth handset", {P::unknown, "handset", "bluetooth"}, K::bt_headset, E::form_factor},
        {"a null sink with nothing said", {P::unknown, "", ""}, K::earphone, E::nothing},
        {"Bluetooth, nothing said", {P::bluetooth, "webcam", "bluetooth"}, K::bt_headset, E::nothing},
    }};
    for (const Case& c : cases) {
        const SinkClass got = classify_sink(c.sink);
        EXPECT_EQ(got.kind, c.kind) << c.what;
        EXPECT_EQ(got.evidence, c.evidence) << c.what;
        EXPECT_EQ(got.unknown(), c.evidence == E::nothing) << c.what;
    }
}

}  // namespace
}  // namespace ovra::dose
