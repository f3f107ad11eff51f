// The audio's own time, as the live source stamps its pieces: a piece that
// comes about where the audio before it ended continues it exactly, so a run
// of audio keeps the time its first piece came with, advanced by its frames.
// A stamp taken from each piece's arrival would jitter, and a second would be
// stamped twice or not at all. A piece well after the end follows a gap (the
// sink was suspended, say); one far before is a clock that has drifted away:
// each is taken at its own time.
#pragma once

#include <cstdint>
#include <optional>

namespace ovra::tool {

class AudioTime {
public:
    static constexpr double kJitter = 0.5;  // how much later than the end a piece may come and continue it
    static constexpr double kDrift = 2.0;   // ...and how much earlier

    struct Placed {
        double at;       // the time of its first frame
        bool continues;  // it follows the audio before it without a break
    };

    // A piece of `frames` at `rate`, whose arrival puts its first frame at `at`.
    Placed place(double at, int64_t frames, int32_t rate) {
        const bool continues = end_ && at > *end_ - kDrift && at < *end_ + kJitter;
        const double placed = continues ? *end_ : at;
        end_ = placed + static_cast<double>(frames) / rate;
        return {placed, continues};
    }

private:
    std::optional<double> end_;  // the time just after the audio placed last
};

}  // namespace ovra::tool
