// The ear limiter's detector, gain and delay, frame by frame.
#include "ear_limiter.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace ovra::limiter {

namespace {

constexpr double kReleaseTimeConstantS = 0.5;  // in dB: the gap to the target shrinks by 1/e each
constexpr double kReleaseFloorDbPerS = 3.0;    // and closes at this rate at the least
constexpr uint32_t kChunk = 32;                // frames between updates of the release rate
constexpr double kStateFloor = 1e-100;         // the A-weighting's state below this is silence

double clamp_or(double v, double lo, double hi, double fallback) { return std::isnan(v) ? fallback : std::clamp(v, lo, hi); }

// A sample that the limiter takes: zero or a normal finite number.
bool usable(float v) { return v == 0.0f || std::isnormal(v); }

}  // namespace

EarLimiter::EarLimiter(int32_t rate)
    : rate_(rate), max_latency_(static_cast<uint32_t>(rate / 100)), stage_(rate) {
    // The stage has checked the rate: 8000 Hz and up, so 10 ms is 80 frames at the least.
    for (int c = 0; c < 2; ++c) {
        delay_[c].assign(max_latency_, 0.0f);
        squares_[c].assign(max_latency_, 0.0);
    }
    min_value_.assign(max_latency_ + 1, 0.0);
    min_frame_.assign(max_latency_ + 1, 0);
    smooth_ring_.assign(max_latency_, 1.0);
    settings_.lookahead_ms = -1.0;  // differs from every clamped value: the first configure sets all
    configure(Settings{});
}

void EarLimiter::configure(const Settings& wanted) {
    const Settings defaults;
    Settings s;
    s.limit_dba = clamp_or(wanted.limit_dba, 70.0, 100.0, defaults.limit_dba);
    s.sensitivity_db = clamp_or(wanted.sensitivity_db, 80.0, 140.0, defaults.sensitivity_db);
    s.lookahead_ms = clamp_or(wanted.lookahead_ms, kMinLookaheadMs, kMaxLookaheadMs, defaults.lookahead_ms);
    s.volume_after_db = clamp_or(wanted.volume_after_db, -90.0, 24.0, defaults.volume_after_db);
    if (s == settings_) return;
    const bool new_lookahead = s.lookahead_ms != settings_.lookahead_ms;
    settings_ = s;
    if (new_lookahead) {
        const auto frames = static_cast<uint32_t>(std::lround(s.lookahead_ms * rate_ / 1000.0));
        set_geometry(std::clamp(frames, 5u, max_latency_));
        reset();
    }
    // The threshold in dBFS(A), as a window's sum of squared stage outputs:
    // a channel's mean square is 2 gain^2 y^2 relative to a full-scale sine's.
    const double threshold = std::pow(10.0, (s.limit_dba - s.sensitivity_db - s.volume_after_db) / 10.0);
    const double g = stage_.gain();
    threshold_sum_ = threshold * window_ / (2.0 * g * g);
}

void EarLimiter::set_geometry(uint32_t latency) {
    // The frame leaving the delay line pairs with the detector's window
    // `latency - kCascadeDelay` frames back; the hold spans every window that
    // frame falls in, plus the smoothing ramp before it.
    latency_ = latency;
    smooth_ = latency / 2;
    window_ = latency - 3 - smooth_;
    hold_ = window_ + smooth_ - 1;
    static_assert(dose::AWeightingStage::kCascadeDelay == 5);  // latency = hold - 1 + 5
}

void EarLimiter::reset() {
    stage_.reset();
    for (int c = 0; c < 2; ++c) {
        std::fill(delay_[c].begin(), delay_[c].end(), 0.0f);
        std::fill(squares_[c].begin(), squares_[c].end(), 0.0);
        square_sum_[c] = 0.0;
    }
    delay_pos_ = window_pos_ = 0;
    min_front_ = min_count_ = 0;
    std::fill(smooth_ring_.begin(), smooth_ring_.end(), 1.0);
    smooth_sum_ = smooth_;
    smooth_pos_ = below_one_ = 0;
    frame_ = 0;
    gain_ = least_gain_ = 1.0;
}

double EarLimiter::reduction_db() const { return least_gain_ >= 1.0 ? 0.0 : -20.0 * std::log10(least_gain_); }

double EarLimiter::release_factor(double target) const {
    double db_per_s = kReleaseFloorDbPerS;
    if (target > gain_) db_per_s = std::max(db_per_s, 20.0 * std::log10(target / gain_) / kReleaseTimeConstantS);
    return std::pow(10.0, db_per_s / (20.0 * rate_));
}

void EarLimiter::process(const float* in_left, const float* in_right, float* out_left, float* out_right, uint32_t frames) {
    least_gain_ = gain_;
    bool bad = false;
    for (uint32_t i = 0; i < frames; ++i) bad |= !usable(in_left[i]) || !usable(in_right[i]);
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = std::min(kChunk, frames - done);
        run(bad ? nullptr : in_left + done, bad ? nullptr : in_right + done, out_left + done, out_right + done, n);
        done += n;
    }
    if (bad) {
        std::fill(out_left, out_left + frames, 0.0f);
        std::fill(out_right, out_right + frames, 0.0f);
    }
}

// One chunk; null inputs are silence.
void EarLimiter::run(const float* in_left, const float* in_right, float* out_left, float* out_right, uint32_t frames) {
    const double target = below_one_ == 0 ? 1.0 : std::min(1.0, smooth_sum_ / smooth_);
    const double rise = release_factor(target);
    const uint32_t capacity = max_latency_ + 1;
    for (uint32_t i = 0; i < frames; ++i) {
        const float xl = in_left ? in_left[i] : 0.0f;
        const float xr = in_right ? in_right[i] : 0.0f;

        // The detector: each ear's window of squared A-weighted samples.
        double yl = 0, yr = 0;
        stage_.step(xl, xr, yl, yr);
        const double sl = yl * yl, sr = yr * yr;
        square_sum_[0] += sl - squares_[0][window_pos_];
        square_sum_[1] += sr - squares_[1][window_pos_];
        squares_[0][window_pos_] = sl;
        squares_[1][window_pos_] = sr;
        if (++window_pos_ == window_) {  // once a window: the sums afresh, so no rounding builds up
            window_pos_ = 0;
            for (int c = 0; c < 2; ++c) {
                double sum = 0;
                for (uint32_t k = 0; k < window_; ++k) sum += squares_[c][k];
                square_sum_[c] = sum;
            }
        }
        const double loudest = std::max(square_sum_[0], square_sum_[1]);
        const double asked = loudest > threshold_sum_ ? std::sqrt(threshold_sum_ / loudest) : 1.0;

        // The least gain asked for over the hold (an ascending queue).
        while (min_count_ > 0 && min_value_[(min_front_ + min_count_ - 1) % capacity] >= asked) --min_count_;
        const uint32_t back = (min_front_ + min_count_) % capacity;
        min_value_[back] = asked;
        min_frame_[back] = frame_;
        ++min_count_;
        if (frame_ - min_frame_[min_front_] >= hold_) {
            min_front_ = (min_front_ + 1) % capacity;
            --min_count_;
        }
        const double held = min_value_[min_front_];
        ++frame_;

        // Averaged over the smoothing ramp; 1 exactly when nothing is held.
        const double old = smooth_ring_[smooth_pos_];
        below_one_ += (held < 1.0) - (old < 1.0);
        smooth_sum_ += held - old;
        smooth_ring_[smooth_pos_] = held;
        if (++smooth_pos_ == smooth_) {
            smooth_pos_ = 0;
            double sum = 0;
            for (uint32_t k = 0; k < smooth_; ++k) sum += smooth_ring_[k];
            smooth_sum_ = sum;
        }
        const double ceiling = below_one_ == 0 ? 1.0 : std::min(1.0, smooth_sum_ / smooth_);
        gain_ = std::min(ceiling, gain_ * rise);
        least_gain_ = std::min(least_gain_, gain_);

        // The delay line; at a gain of 1 the sample itself.
        const float dl = delay_[0][delay_pos_], dr = delay_[1][delay_pos_];
        delay_[0][delay_pos_] = xl;
        delay_[1][delay_pos_] = xr;
        if (++delay_pos_ == latency_) delay_pos_ = 0;
        if (gain_ == 1.0) {
            out_left[i] = dl;
            out_right[i] = dr;
        } else {
            float ol = static_cast<float>(dl * gain_), orr = static_cast<float>(dr * gain_);
            if (std::fabs(ol) < FLT_MIN) ol = 0.0f;
            if (std::fabs(orr) < FLT_MIN) orr = 0.0f;
            out_left[i] = ol;
            out_right[i] = orr;
        }
    }
    stage_.flush_below(kStateFloor);
}

}  // namespace ovra::limiter
