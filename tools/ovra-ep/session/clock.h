// The clock a session folds the score on: simulated for files (it advances
// with the audio played), the wall clock for a live source. Both count local
// standard time (session/civil_time.h), fractional seconds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <functional>

#include "time/civil_time.h"

namespace ovra::tool {

class Clock {
public:
    virtual ~Clock() = default;
    virtual double now() const = 0;
    // Told of every block played.
    virtual void played(int64_t frames, int32_t rate) = 0;
    // Whether the audio played moves the clock on (a simulated clock), so a
    // block can be cut where a six-second step ends.
    virtual bool follows_audio() const { return false; }
};

// Starts at `start` and moves on by exactly the audio played: a run that
// crosses a change of the local clock goes on by the audio, as the wall clock
// would.
class SimulatedClock final : public Clock {
public:
    explicit SimulatedClock(StandardSeconds start) : start_(start) {}
    double now() const override {
        return static_cast<double>(start_) + before_ + static_cast<double>(frames_) / (rate_ > 0 ? rate_ : 1);
    }
    void played(int64_t frames, int32_t rate) override {
        if (rate != rate_) {  // exact per rate: whole frames over one rate, summed per rate
            before_ += static_cast<double>(frames_) / (rate_ > 0 ? rate_ : 1);
            frames_ = 0;
            rate_ = rate;
        }
        frames_ += frames;
    }
    bool follows_audio() const override { return true; }

private:
    StandardSeconds start_;
    double before_ = 0;  // seconds played at earlier rates
    int64_t frames_ = 0;
    int32_t rate_ = 0;
};

// The wall clock as the library must see it: local standard time (the local
// offset without daylight saving, so the autumn change does not run it back an
// hour), and held where it was whenever the system clock steps back, until it
// catches up. People are shown local time; the library is handed this.
class WallClock final : public Clock {
public:
    // Seconds since the epoch, UTC, with a fraction; tests pass their own.
    using Source = std::function<double()>;

    WallClock(Source source, int64_t standard_offset) : source_(std::move(source)), offset_(standard_offset) {}
    double now() const override {
        latest_ = std::max(latest_, source_() + static_cast<double>(offset_));
        return latest_;
    }
    void played(int64_t, int32_t) override {}

private:
    Source source_;
    int64_t offset_;       // seconds east of UTC, standard time
    mutable double latest_ = 0;
};

// The system's clock: seconds since the epoch, UTC. The local zone's standard
// offset is session/civil_time.h's local_standard_offset().
double system_seconds();

}  // namespace ovra::tool
