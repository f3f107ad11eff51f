// What a sink is to the listener, from what the sound server says of it: an
// earphone or a headset (the dose counts), or a loudspeaker (it does not).
// A pure function of the server's facts, so every case can be tested without
// a server. The kinds' names, as people write them, are here too.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace ovra::dose {

// The active port's type, as PulseAudio's pa_device_port_type_t names them
// (PipeWire's pulse server reports the same).
enum class PortType {
    unknown, aux, speaker, headphones, line, mic, headset, handset, earpiece, spdif, hdmi, tv, radio, video,
    usb, bluetooth, portable, handsfree, car, hifi, phone, network, analog,
};

// Each port type's name, in PortType's order, as PulseAudio's own headers
// spell them (PA_DEVICE_PORT_TYPE_HEADPHONES is "headphones").
inline constexpr std::array<std::string_view, 23> kPortTypeNames = {
    "unknown", "aux",       "speaker", "headphones", "line", "mic",     "headset", "handset",
    "earpiece", "spdif",    "hdmi",    "tv",         "radio", "video",  "usb",     "bluetooth",
    "portable", "handsfree", "car",    "hifi",       "phone", "network", "analog"};

// A port type's name; none for unknown, which says nothing.
std::optional<std::string_view> port_name(PortType port);

struct SinkDescription {
    PortType port = PortType::unknown;  // of the active port; unknown without one
    std::string_view form_factor;       // device.form_factor, empty when unset
    std::string_view bus;               // device.bus, empty when unset
};

enum class SinkKind {
    earphone,    // "ear": wired or USB earphones, headphones, a headset on a jack
    bt_headset,  // "bt": an ear device on the Bluetooth bus: the library's headset path
    speaker,     // "speaker": sound into the room: adds to no dose
};

// Each kind's name as devices.toml, `devices set --kind` and the listing
// write it, in the order people are told them.
struct SinkKindName {
    SinkKind kind;
    std::string_view name;
};
inline constexpr std::array<SinkKindName, 3> kSinkKindNames = {
    {{SinkKind::earphone, "ear"}, {SinkKind::speaker, "speaker"}, {SinkKind::bt_headset, "bt"}}};

std::string_view kind_name(SinkKind kind);
// The kind a name stands for; none for any other word.
std::optional<SinkKind> kind_from_name(std::string_view name);
// The names for a message: `ear, speaker or bt`, each in `quote` when given.
std::string kind_choices(std::string_view quote = {});

// What decided it, for the program to say: the server's facts (the first
// three, which classify_sink gives), or what a person said.
enum class SinkEvidence {
    port,           // the active port's type
    form_factor,    // device.form_factor
    nothing,        // the server said nothing that tells: counted as an ear
    settings,       // devices.toml
    device_option,  // --device
};

struct SinkClass {
    SinkKind kind = SinkKind::earphone;
    SinkEvidence evidence = SinkEvidence::nothing;
    // Nothing said what it is: it is counted as an ear, and the caller says so once.
    bool unknown() const { return evidence == SinkEvidence::nothing; }
};

// The port decides when its type says (a headphone jack on an internal card is
// an ear, an HDMI port is not); else the form factor; else it is unknown and
// taken for an ear. An ear on the Bluetooth bus is a Bluetooth headset; a
// Bluetooth speaker is a speaker.
SinkClass classify_sink(const SinkDescription& sink);

}  // namespace ovra::dose
