// The ear limiter's core: keeps the A-weighted level at the ear, over every
// window of a few milliseconds (so over every 125 ms window too), at or below
// a limit in dBA, and passes the samples bit for bit below it. Stereo, linked.
#pragma once

#include <cstdint>
#include <vector>

#include "ovra_dose/a_weighting_stage.h"

namespace ovra::limiter {

// What a person sets. Out-of-range values are clamped; NaN takes the default.
struct Settings {
    double limit_dba = 85.0;       // the most the ear may get, dBA (70..100)
    double sensitivity_db = 110.0;  // dB SPL at the ear for 0 dBFS(A) at full volume after the filter (80..140)
    double lookahead_ms = 10.0;    // the look-ahead, which is the latency (1..10 ms)
    double volume_after_db = 0.0;  // the volume the sound server applies after the filter, dB (-90..24)

    friend bool operator==(const Settings&, const Settings&) = default;
};

// The limiter: a detector on the A-weighted input, ahead of a delay line.
//
// The detector takes each channel's A-weighted mean square over a window of
// `window` frames (full-scale 1 kHz sine = 0 dBFS(A)), the louder of the two
// ears, and asks for the gain that brings it to the threshold (limit minus
// sensitivity minus volume after). The gain applied to a frame is at most
// every gain asked for by a window the frame falls in: the least over a hold
// of `hold` frames, averaged over `smooth` frames (a ramp, not a step), so
// the gain has fallen by the time a loud onset leaves the delay line. It
// rises again at a rate that eases off as it nears its target (a time
// constant of half a second in dB, 3 dB/s at the least), and is 1 exactly
// once nothing is asked for: then the output is the delayed input itself.
class EarLimiter {
public:
    static constexpr double kMinLookaheadMs = 1.0;
    static constexpr double kMaxLookaheadMs = 10.0;

    // Allocates the delay and the detector for the longest look-ahead at
    // `rate` Hz. Throws std::invalid_argument for a rate the A-weighting does
    // not run at (8000 to 96000 Hz, the library's twelve).
    explicit EarLimiter(int32_t rate);

    // Takes new settings; real-time safe. A new look-ahead starts the delay
    // over from silence; the other settings take effect at the next frame.
    void configure(const Settings& settings);
    const Settings& settings() const { return settings_; }

    // The delay of the output behind the input, in frames.
    uint32_t latency() const { return latency_; }

    // Limits `frames` frames; real-time safe (no allocation, lock or system
    // call). The outputs may be the inputs' own buffers. A block with a NaN,
    // an infinity or a subnormal number in it comes out as silence, and runs
    // through the limiter as silence.
    void process(const float* in_left, const float* in_right, float* out_left, float* out_right, uint32_t frames);

    // The deepest gain reduction during the last process() call, dB (>= 0).
    double reduction_db() const;

    // Back to silence with the gain at 1.
    void reset();

private:
    void set_geometry(uint32_t latency);
    void run(const float* in_left, const float* in_right, float* out_left, float* out_right, uint32_t frames);
    double release_factor(double target) const;

    int32_t rate_;
    uint32_t max_latency_;
    Settings settings_;
    double threshold_sum_ = 0;  // the threshold as a window's sum of squared stage outputs

    uint32_t latency_ = 0, window_ = 0, hold_ = 0, smooth_ = 0;
    dose::AWeightingStage stage_;

    std::vector<float> delay_[2];
    uint32_t delay_pos_ = 0;
    std::vector<double> squares_[2];  // the window's squared outputs, per channel
    double square_sum_[2] = {};
    uint32_t window_pos_ = 0;
    std::vector<double> min_value_;  // the hold's least gains, ascending from the front
    std::vector<uint64_t> min_frame_;
    uint32_t min_front_ = 0, min_count_ = 0;
    std::vector<double> smooth_ring_;
    double smooth_sum_ = 0;
    uint32_t smooth_pos_ = 0, below_one_ = 0;
    uint64_t frame_ = 0;
    double gain_ = 1.0, least_gain_ = 1.0;
};

}  // namespace ovra::limiter
