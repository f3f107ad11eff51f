// The A-weighted meter's loop: per frame, the four zeros as exact differences
// of the integer samples, then both channels side by side: the numerator's
// first-order term, the six poles, and the square of the output summed; two
// frames a turn.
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
//
// Each pole takes the previous pole's output of the frame before, not of this
// frame: the six recursions of a frame then wait on nothing of each other, and
// the processor runs them side by side (half the time of the plain cascade).
// The filter is the same but for a delay of five frames, which moves where a
// second's energy is counted by five samples and changes no level.
//
// Frames go two at a time: the second frame's differences take the first's
// straight from where they were made, and what the next pair needs is left
// where it is read, so no value is copied from one register to another (the
// copies had been half the loop's instructions). The arithmetic, and its
// order, is that of one frame after the other.
double AWeightedMeter::run(const int16_t* pcm, std::size_t frames) {
    State& st = state_;
    int32_t xl1 = st.x1[0], xr1 = st.x1[1], el1 = st.e1[0], er1 = st.e1[1], el2 = st.e2[0], er2 = st.e2[1],
            el3 = st.e3[0], er3 = st.e3[1];
    Pair u1 = load(st.u1);
    Pair y0 = load(st.y[0]), y1 = load(st.y[1]), y2 = load(st.y[2]), y3 = load(st.y[3]), y4 = load(st.y[4]),
         y5 = load(st.y[5]);
    const Pair beta = {filter_.beta, filter_.beta};
    const auto& p = filter_.poles;
    const Pair p0 = {p[0], p[0]}, p1 = {p[1], p[1]}, p2 = {p[2], p[2]}, p3 = {p[3], p[3]}, p4 = {p[4], p[4]},
               p5 = {p[5], p[5]};
    Pair sum = {0.0, 0.0};
    // One frame's (1 - 1/z)^4 x, `ul` and `ur`, through the rest: the
    // numerator's first-order term, then the poles, each on the output the
    // one before it had a frame ago: updated last to first, each in place, so
    // every one still reads the one before as it was (the matched low-pass
    // pair comes first); the output's square summed.
    const auto poles = [&](int32_t ul, int32_t ur) {
        const Pair u = {static_cast<double>(ul), static_cast<double>(ur)};
        const Pair v = u + beta * u1;
        u1 = u;
        y0 = y1 + p0 * y0;
        y1 = y2 + p1 * y1;
        y2 = y3 + p2 * y2;
        y3 = y5 + p3 * y3;
        y5 = y4 + p5 * y5;
        y4 = v + p4 * y4;
        sum += y0 * y0;
    };
    // (1 - 1/z)^4 x in integers (below 2^20 in magnitude), exact; in the
    // integer registers, beside the floating-point work.
    for (; frames >= 2; frames -= 2, pcm += 4) {
        const int32_t xla = pcm[0], xra = pcm[1], xlb = pcm[2], xrb = pcm[3];
        const int32_t la1 = xla - xl1, ra1 = xra - xr1;
        const int32_t la2 = la1 - el1, ra2 = ra1 - er1;
        const int32_t la3 = la2 - el2, ra3 = ra2 - er2;
        const int32_t lb1 = xlb - xla, rb1 = xrb - xra;
        const int32_t lb2 = lb1 - la1, rb2 = rb1 - ra1;
        const int32_t lb3 = lb2 - la2, rb3 = rb2 - ra2;
        poles(la3 - el3, ra3 - er3);
        poles(lb3 - la3, rb3 - ra3);
        xl1 = xlb;
        xr1 = xrb;
        el1 = lb1;
        er1 = rb1;
        el2 = lb2;
        er2 = rb2;
        el3 = lb3;
        er3 = rb3;
    }
    if (frames == 1) {
        const int32_t xl = pcm[0], xr = pcm[1];
        const int32_t dl1 = xl - xl1, dr1 = xr - xr1;
        const int32_t dl2 = dl1 - el1, dr2 = dr1 - er1;
        const int32_t dl3 = dl2 - el2, dr3 = dr2 - er2;
        poles(dl3 - el3, dr3 - er3);
        xl1 = xl;
        xr1 = xr;
        el1 = dl1;
        er1 = dr1;
        el2 = dl2;
        er2 = dr2;
        el3 = dl3;
        er3 = dr3;
    }
    st.x1[0] = xl1;
    st.x1[1] = xr1;
    st.e1[0] = el1;
    st.e1[1] = er1;
    st.e2[0] = el2;
    st.e2[1] = er2;
    st.e3[0] = el3;
    st.e3[1] = er3;
    store(st.u1, u1);
    store(st.y[0], y0);
    store(st.y[1], y1);
    store(st.y[2], y2);
    store(st.y[3], y3);
    store(st.y[4], y4);
    store(st.y[5], y5);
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
