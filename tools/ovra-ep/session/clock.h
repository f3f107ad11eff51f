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
// hour), and never back: when the system clock steps back, the time goes on
// from the last one given by the time that truly passed (a monotonic clock),
// until the system clock catches up. A step forward is a step forward (a gap).
// People are shown local time; the library, the day and the week are handed this.
class WallClock final : public Clock {
public:
    // Seconds, with a fraction: since the epoch, UTC (`wall`), and on a clock
    // that never steps (`monotonic`, any origin); tests pass their own.
    using Source = std::function<double()>;

    WallClock(Source wall, Source monotonic, int64_t standard_offset)
        : wall_(std::move(wall)), monotonic_(std::move(monotonic)), offset_(standard_offset) {}
    double now() const override {
        const double wall = wall_() + static_cast<double>(offset_);
        const double mono = monotonic_();
        if (!started_ || wall >= latest_) {
            latest_ = wall;
        } else if (mono > mono_) {
            latest_ += mono - mono_;  // behind the time given: on by the time that passed
            if (wall > latest_) latest_ = wall;
        }
        started_ = true;
        mono_ = mono;
        return latest_;
    }
    void played(int64_t, int32_t) override {}
    // The time already given before this clock started (a saved day's last
    // update, the week's last second): the clock goes on from there, by the
    // time that passes, while the system clock is behind it.
    void not_before(double t) const {
        now();
        if (t > latest_) latest_ = t;
    }

private:
    Source wall_;
    Source monotonic_;
    int64_t offset_;  // seconds east of UTC, standard time
    mutable bool started_ = false;
    mutable double latest_ = 0;
    mutable double mono_ = 0;
};

// The system's clock: seconds since the epoch, UTC. The local zone's standard
// offset is time/civil_time.h's local_standard_offset().
double system_seconds();
// The system's monotonic clock (CLOCK_MONOTONIC: it never steps, and runs at
// the rate the system clock is slewed to), in seconds.
double monotonic_seconds();

}  // namespace ovra::tool
