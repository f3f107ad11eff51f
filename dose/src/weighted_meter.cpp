// The A-weighted meter's loop: per frame, both channels side by side, the four
// zeros as exact differences of the integer samples, the numerator's first-
// order term, the six poles one by one, and the square of the output summed.
#include "ovra_dose/weighted_meter.h"

#include <stdexcept>
#include <string>

namespace ovra::dose {

namespace {

// The two channels of a frame, side by side: one SSE2 or NEON register where
// the target has one, two doubles elsewhere; every operation is the same IEEE
// double operation on each lane, so every target computes the same numbers.
using Pair = double __attribute__((vector_size(16)));

constexpr double kFullScale = 32768.0;

Pair load(const double (&v)[2]) { return Pair{v[0], v[1]}; }
void store(double (&v)[2], Pair p) {
    v[0] = p[0];
    v[1] = p[1];
}

}  // namespace

AWeightedMeter::AWeightedMeter(int32_t rate) {
    const auto f = a_weighting_filter(rate);
    if (!f) throw std::invalid_argument("the A-weighted meter does not run at " + std::to_string(rate) + " Hz");
    filter_ = *f;
    // (sum_L + sum_R) / 2 channels / rate frames, over a full-scale sine's
    // mean square, 32768^2 / 2; the filter's gain squared on top.
    scale_ = filter_.gain * filter_.gain / (static_cast<double>(rate) * kFullScale * kFullScale);
}

void AWeightedMeter::reset() {
    state_ = {};
    energy_ = 0;
    open_frames_ = 0;
}

// Runs the filter over `frames` frames; returns the sum of the squared outputs
// of both channels.
double AWeightedMeter::run(const int16_t* pcm, std::size_t frames) {
    State& s = state_;
    Pair x1 = load(s.x1), e1 = load(s.e1), e2 = load(s.e2), e3 = load(s.e3), u1 = load(s.u1);
    Pair y0 = load(s.y[0]), y1 = load(s.y[1]), y2 = load(s.y[2]), y3 = load(s.y[3]), y4 = load(s.y[4]),
         y5 = load(s.y[5]);
    const Pair beta = {filter_.beta, filter_.beta};
    const auto& p = filter_.poles;
    const Pair p0 = {p[0], p[0]}, p1 = {p[1], p[1]}, p2 = {p[2], p[2]}, p3 = {p[3], p[3]}, p4 = {p[4], p[4]},
               p5 = {p[5], p[5]};
    Pair sum = {0.0, 0.0};
    for (std::size_t i = 0; i < frames; ++i, pcm += 2) {
        const Pair x = {static_cast<double>(pcm[0]), static_cast<double>(pcm[1])};
        // (1 - 1/z)^4 x: integers below 2^20, so exact in double.
        const Pair d1 = x - x1, d2 = d1 - e1, d3 = d2 - e2, u = d3 - e3;
        x1 = x;
        e1 = d1;
        e2 = d2;
        e3 = d3;
        const Pair v = u + beta * u1;
        u1 = u;
        // The poles, the matched low-pass pair first.
        y4 = v + p4 * y4;
        y5 = y4 + p5 * y5;
        y3 = y5 + p3 * y3;
        y2 = y3 + p2 * y2;
        y1 = y2 + p1 * y1;
        y0 = y1 + p0 * y0;
        sum += y0 * y0;
    }
    store(s.x1, x1);
    store(s.e1, e1);
    store(s.e2, e2);
    store(s.e3, e3);
    store(s.u1, u1);
    store(s.y[0], y0);
    store(s.y[1], y1);
    store(s.y[2], y2);
    store(s.y[3], y3);
    store(s.y[4], y4);
    store(s.y[5], y5);
    return sum[0] + sum[1];
}

void AWeightedMeter::process(const int16_t* interleaved, std::size_t frames, double gain,
                             std::vector<SecondLevel>& seconds) {
    const double power = gain * gain;
    const auto rate = static_cast<int64_t>(filter_.rate);
    while (frames > 0) {
        const auto room = static_cast<std::size_t>(rate - open_frames_);
        const std::size_t n = frames < room ? frames : room;
        energy_ += run(interleaved, n) * power;
        open_frames_ += static_cast<int64_t>(n);
        interleaved += 2 * n;
        frames -= n;
        if (open_frames_ == rate) {
            seconds.push_back({energy_ * scale_, rate});
            energy_ = 0;
            open_frames_ = 0;
        }
    }
}

std::optional<SecondLevel> AWeightedMeter::flush() {
    if (open_frames_ == 0) return std::nullopt;
    const SecondLevel s{energy_ * scale_, open_frames_};
    energy_ = 0;
    open_frames_ = 0;
    return s;
}

}  // namespace ovra::dose
