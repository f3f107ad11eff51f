// The clock a session folds the score on: simulated for files (it advances
// with the audio played), the wall clock for a live source. Civil seconds,
// fractional, on the plain count of session/civil_time.h.
#pragma once

#include <cstdint>

#include "session/civil_time.h"

namespace ovra::tool {

class Clock {
public:
    virtual ~Clock() = default;
    virtual double now() const = 0;
    // Told of every block played.
    virtual void played(int64_t frames, int32_t rate) = 0;
};

// Starts at `start` and moves on by exactly the audio played.
class SimulatedClock final : public Clock {
public:
    explicit SimulatedClock(CivilSeconds start) : start_(start) {}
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

private:
    CivilSeconds start_;
    double before_ = 0;  // seconds played at earlier rates
    int64_t frames_ = 0;
    int32_t rate_ = 0;
};

}  // namespace ovra::tool
