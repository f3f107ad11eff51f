// What the protection does to a sink's volume, as the protection's own types:
// why it changed one (its cap, the week's dose at a step, a second above RS2,
// the person's "Lower the volume", or their "Undo"), from what to what.
// Printed and said by live/volume_report, notified by live/notices.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "time/civil_time.h"

namespace ovra::tool {

enum class VolumeReason { cap, dose, loud, asked, undo };

struct VolumeChange {
    std::string sink;
    double from = 0, to = 0;  // the loudest channel, 1.0 = 100 %
    VolumeReason why = VolumeReason::cap;
    double level_dba = 0;     // dose, asked: the last minute's level; loud: the second's
    double limit_dba = 0;     // what it was lowered for
    int32_t step_percent = 0; // dose: the step reached
    int32_t max_percent = 0;  // cap: the cap
    int32_t times = 1;        // cap: how often it was held since it was last said, this one included
    // dose, loud, asked, undo: the stream that alone changed and its
    // application; none: the sink's volume changed.
    std::string app = {};
    std::optional<uint32_t> stream = std::nullopt;
};

// The name a reason has in JSON, in the order of VolumeReason.
inline constexpr std::array<const char*, 5> kVolumeReasonNames = {"max-volume", "dose", "loud", "asked", "undo"};

inline const char* reason_name(VolumeReason why) { return kVolumeReasonNames.at(static_cast<std::size_t>(why)); }

// What the protection did, handed out in order for the listener to print.
// A volume changed, at the second shown as `at`.
struct VolumeChanged {
    StandardSeconds at = 0;
    VolumeChange change;
};
// A person's answer that left a sink's volume as it was, and why.
struct VolumeLeft {
    enum class Why { sink_gone, other_channels, minute_not_loud };
    std::string sink;
    Why why = Why::sink_gone;
    double volume = 0;  // minute_not_loud: the volume it stays at, 1.0 = 100 %
};
using ProtectionEvent = std::variant<VolumeChanged, VolumeLeft>;

}  // namespace ovra::tool
