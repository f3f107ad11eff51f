// The standard's meter of a live run, fed as the session feeds the library: every piece of
// audio the library meters (Session::Options::also_meter) through the
// A-weighting, a meter started again at a new rate, and each second closed
// handed out with its level in dBA and its sound energy at the ear, through
// the device's sensitivity.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ovra_dose/level.h"
#include "ovra_dose/weighted_meter.h"
#include "sources/source.h"

namespace ovra::tool {

struct LiveStandardSecond {
    std::optional<double> at;  // the audio's time at the second's end, where the blocks carry one
    dose::SecondLevel level;
    double dba;          // -inf for silence
    double energy_pa2s;  // 0 for silence
};

class LiveStandardMeter {
public:
    explicit LiveStandardMeter(const dose::Sensitivity& sensitivity) : sensitivity_(sensitivity) {}

    // For the seconds that close from now on (a new device, say).
    void set_sensitivity(const dose::Sensitivity& sensitivity) { sensitivity_ = sensitivity; }
    const dose::Sensitivity& sensitivity() const { return sensitivity_; }

    // Meters `piece` with `gain` (the linear amplitude of a volume its samples
    // do not carry yet). A new rate closes the open second first; so does a
    // piece whose time does not follow on from the last one's (a gap).
    void feed(const Block& piece, double gain);

    // Closes the open second, as if silence filled the rest of it (the audio
    // stopped).
    void flush();

    // The audio's time just after the last piece fed, where it has one.
    std::optional<double> fed_until() const { return end_; }

    // The seconds closed since the last take.
    std::vector<LiveStandardSecond> take();

private:
    void close(const dose::SecondLevel& level);

    dose::Sensitivity sensitivity_;
    std::optional<dose::AWeightedMeter> meter_;
    std::optional<double> end_;      // the time just after the last piece
    int64_t open_frames_ = 0;        // frames in the open second
    std::vector<dose::SecondLevel> closed_;
    std::vector<LiveStandardSecond> out_;
};

}  // namespace ovra::tool
