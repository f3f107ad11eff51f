// The sink's classification: port types and form factors that are ears or
// are not, in two tables, and the order they are read in; the kinds' names.
#include "ovra_dose/sink_kind.h"

#include <algorithm>
#include <array>
#include <optional>

namespace ovra::dose {

namespace {

struct PortRule {
    PortType type;
    bool ear;
};

// Port types that say something; the others (aux, usb, bluetooth, analog,
// ...) name a connection, not what is on it, and leave it to the form factor.
constexpr std::array<PortRule, 13> kPortRules = {{
    {PortType::headphones, true},
    {PortType::headset, true},
    {PortType::earpiece, true},
    {PortType::handset, true},
    {PortType::handsfree, true},
    {PortType::speaker, false},
    {PortType::line, false},
    {PortType::hdmi, false},
    {PortType::spdif, false},
    {PortType::tv, false},
    {PortType::hifi, false},
    {PortType::car, false},
    {PortType::radio, false},
}};

struct FormFactorRule {
    std::string_view name;
    bool ear;
};

// device.form_factor values that say something (PulseAudio's list; webcam,
// microphone, portable and the rest leave it unknown).
constexpr std::array<FormFactorRule, 10> kFormFactorRules = {{
    {"headphone", true},
    {"headset", true},
    {"hands-free", true},
    {"handset", true},
    {"speaker", false},
    {"internal", false},
    {"tv", false},
    {"hifi", false},
    {"computer", false},
    {"car", false},
}};

std::optional<bool> port_says(PortType port) {
    const auto it = std::find_if(kPortRules.begin(), kPortRules.end(), [&](const PortRule& r) { return r.type == port; });
    if (it == kPortRules.end()) return std::nullopt;
    return it->ear;
}

std::optional<bool> form_factor_says(std::string_view form_factor) {
    const auto it = std::find_if(kFormFactorRules.begin(), kFormFactorRules.end(),
                                 [&](const FormFactorRule& r) { return r.name == form_factor; });
    if (it == kFormFactorRules.end()) return std::nullopt;
    return it->ear;
}

}  // namespace

static_assert(kPortTypeNames.size() == static_cast<std::size_t>(PortType::analog) + 1);

std::optional<std::string_view> port_name(PortType port) {
    if (port == PortType::unknown) return std::nullopt;
    return kPortTypeNames.at(static_cast<std::size_t>(port));
}

std::string_view kind_name(SinkKind kind) {
    for (const auto& k : kSinkKindNames)
        if (k.kind == kind) return k.name;
    return {};
}

std::optional<SinkKind> kind_from_name(std::string_view name) {
    for (const auto& k : kSinkKindNames)
        if (k.name == name) return k.kind;
    return std::nullopt;
}

std::string kind_choices(std::string_view quote) {
    std::string text;
    for (std::size_t i = 0; i < kSinkKindNames.size(); ++i) {
        if (i > 0) text += i + 1 == kSinkKindNames.size() ? " or " : ", ";
        text += std::string(quote) + std::string(kSinkKindNames[i].name) + std::string(quote);
    }
    return text;
}

SinkClass classify_sink(const SinkDescription& sink) {
    SinkClass c;
    std::optional<bool> ear = port_says(sink.port);
    if (ear) {
        c.evidence = SinkEvidence::port;
    } else if ((ear = form_factor_says(sink.form_factor))) {
        c.evidence = SinkEvidence::form_factor;
    }
    if (ear.has_value() && !*ear) {
        c.kind = SinkKind::speaker;
    } else {
        c.kind = sink.bus == "bluetooth" ? SinkKind::bt_headset : SinkKind::earphone;
    }
    return c;
}

}  // namespace ovra::dose
