// The level of every second: interleaved 16-bit stereo blocks through the
// A-weighting, each channel on its own, the mean square gathered over one
// second of frames and handed out as the ear pair's level.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "ovra_dose/a_weighting.h"

namespace ovra::dose {

// One second's A-weighted energy for the pair of ears. `mean_square` is the
// mean of the two channels' weighted mean squares, relative to that of a
// full-scale sine (amplitude 32768, mean square 32768^2 / 2): a full-scale
// 1 kHz sine in both channels reads 1.0, i.e. 0 dBFS(A); the same sine in one
// channel and silence in the other reads 0.5 (-3.01 dB). The volume gain is in
// it already.
struct SecondLevel {
    double mean_square = 0;
    int64_t frames = 0;  // frames of audio in it: the rate, or fewer for the last part of a stream

    // 10 log10(mean_square): dB relative to full scale, A-weighted; -inf for silence.
    double dbfs() const { return 10.0 * std::log10(mean_square); }
};

class AWeightedMeter {
public:
    // Throws std::invalid_argument for a rate the meter does not run at.
    explicit AWeightedMeter(int32_t rate);

    // Meters `frames` interleaved L/R frames. `gain` is the linear amplitude
    // factor of a volume the samples do not carry yet (1 when they do); its
    // square scales the block's energy. Every second completed by the block
    // (each `rate` frames, counted from the start or the last reset) is
    // appended to `seconds`.
    void process(const int16_t* interleaved, std::size_t frames, double gain, std::vector<SecondLevel>& seconds);

    // At the end of a stream: closes the second that is open, as if silence
    // filled the rest of it, so its energy is kept whole: its mean square is
    // its energy over a full second. None when no frame is open. (The last
    // five frames are still in the filter's delay then: a few milliseconds.)
    std::optional<SecondLevel> flush();

    // Runs `frames` interleaved L/R frames through the filter without
    // counting seconds (none is opened or closed): their weighted energy in
    // the units of SecondLevel::mean_square times seconds, so a second of a
    // full-scale 1 kHz sine in both channels reads 1.0. For a meter that
    // weighs stretches of any length; one that counts seconds uses process().
    double weigh(const int16_t* interleaved, std::size_t frames) { return run(interleaved, frames) * scale_; }

    // Starts over: filter state cleared, no second open.
    void reset();

    int32_t rate() const { return filter_.rate; }
    const AWeightingFilter& filter() const { return filter_; }

private:
    struct State {
        int32_t x1[2], e1[2], e2[2], e3[2];  // the zeros' differences, one frame back
        double u1[2];                       // (1 - 1/z)^4 x, one frame back
        double y[6][2];                     // each pole's output, one frame back
    };
    double run(const int16_t* interleaved, std::size_t frames);

    AWeightingFilter filter_;
    double scale_;  // sum of squares of one second -> mean_square
    State state_{};
    double energy_ = 0;  // of the open second, gain applied, in squared filter units
    int64_t open_frames_ = 0;
};

}  // namespace ovra::dose
