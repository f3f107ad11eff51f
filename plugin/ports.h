// The plugin's ports, shared by the LV2 and the LADSPA entry points (and held
// against the Turtle description by the tests): their order, names, ranges
// and defaults, and the settings that the control ports' values make.
#pragma once

#include <array>
#include <cstdint>

#include "ear_limiter.h"

namespace ovra::limiter {

enum Port : uint32_t {
    kInLeft,
    kInRight,
    kOutLeft,
    kOutRight,
    kLimit,
    kSensitivity,
    kLookahead,
    kVolumeAfter,
    kLatency,
    kReduction,
    kPortCount
};

enum class PortKind { kAudioIn, kAudioOut, kControlIn, kControlOut };

struct PortInfo {
    const char* symbol;
    const char* name;
    PortKind kind;
    float min, max, def;  // controls only
};

inline constexpr std::array<PortInfo, kPortCount> kPorts = {{
    {"in_l", "Left in", PortKind::kAudioIn, 0, 0, 0},
    {"in_r", "Right in", PortKind::kAudioIn, 0, 0, 0},
    {"out_l", "Left out", PortKind::kAudioOut, 0, 0, 0},
    {"out_r", "Right out", PortKind::kAudioOut, 0, 0, 0},
    {"limit", "Limit (dBA at the ear)", PortKind::kControlIn, 70, 100, 85},
    {"sensitivity", "Sensitivity (dB SPL at 0 dBFS(A))", PortKind::kControlIn, 80, 140, 110},
    {"lookahead", "Look-ahead (ms)", PortKind::kControlIn, 1, 10, 10},
    {"volume_after", "Volume after the limiter (dB)", PortKind::kControlIn, -90, 24, 0},
    {"latency", "latency", PortKind::kControlOut, 0, 960, 0},
    {"reduction", "Gain reduction (dB)", PortKind::kControlOut, 0, 200, 0},
}};

// The settings that the four control inputs' values make, in port order from
// kLimit; a port not connected (null) keeps its default.
inline Settings settings_from(const float* const* controls) {
    const auto value = [controls](Port p) {
        const float* v = controls[p - kLimit];
        return static_cast<double>(v ? *v : kPorts[p].def);
    };
    Settings s;
    s.limit_dba = value(kLimit);
    s.sensitivity_db = value(kSensitivity);
    s.lookahead_ms = value(kLookahead);
    s.volume_after_db = value(kVolumeAfter);
    return s;
}

}  // namespace ovra::limiter
