// Test signals for the ear limiter and the level at the ear that the tests
// read from its output: the louder ear's A-weighted level over every 125 ms
// window, through the dose unit's A-weighting.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "ovra_dose/a_weighting_stage.h"

namespace ovra::limiter::test {

struct Stereo {
    std::vector<float> l, r;
    std::size_t frames() const { return l.size(); }
};

inline double amplitude(double dbfs) { return std::pow(10.0, dbfs / 20.0); }  // 0 dBFS: a full-scale sine

inline Stereo tone(int rate, double hz, double dbfs, double seconds) {
    Stereo s;
    const auto n = static_cast<std::size_t>(seconds * rate);
    for (std::size_t i = 0; i < n; ++i) {
        const auto v = static_cast<float>(amplitude(dbfs) * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
        s.l.push_back(v);
        s.r.push_back(v);
    }
    return s;
}

inline Stereo append(Stereo a, const Stereo& b) {
    a.l.insert(a.l.end(), b.l.begin(), b.l.end());
    a.r.insert(a.r.end(), b.r.begin(), b.r.end());
    return a;
}

// Pink noise (Paul Kellet's filter on white noise), each channel its own,
// scaled to an RMS of `dbfs` relative to a full-scale sine's.
inline Stereo pink_noise(int rate, double dbfs, double seconds) {
    std::mt19937 rng(11);
    std::normal_distribution<double> white(0.0, 1.0);
    Stereo s;
    const auto n = static_cast<std::size_t>(seconds * rate);
    for (std::vector<float>* ch : {&s.l, &s.r}) {
        double b[7] = {};
        std::vector<double> v(n);
        double sum = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double w = white(rng);
            b[0] = 0.99886 * b[0] + w * 0.0555179;
            b[1] = 0.99332 * b[1] + w * 0.0750759;
            b[2] = 0.96900 * b[2] + w * 0.1538520;
            b[3] = 0.86650 * b[3] + w * 0.3104856;
            b[4] = 0.55000 * b[4] + w * 0.5329522;
            b[5] = -0.7616 * b[5] - w * 0.0168980;
            v[i] = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362;
            b[6] = w * 0.115926;
            sum += v[i] * v[i];
        }
        const double scale = amplitude(dbfs) / std::sqrt(2.0) / std::sqrt(sum / static_cast<double>(n));
        for (const double x : v) ch->push_back(static_cast<float>(x * scale));
    }
    return s;
}

// Full-scale single-sample clicks every `period_s`.
inline Stereo clicks(int rate, double period_s, double seconds) {
    Stereo s;
    const auto n = static_cast<std::size_t>(seconds * rate);
    const auto period = static_cast<std::size_t>(period_s * rate);
    for (std::size_t i = 0; i < n; ++i) {
        const float v = i % period == period / 2 ? 1.0f : 0.0f;
        s.l.push_back(v);
        s.r.push_back(v);
    }
    return s;
}

// A logarithmic sweep from `from_hz` to `to_hz`.
inline Stereo sweep(int rate, double from_hz, double to_hz, double dbfs, double seconds) {
    Stereo s;
    const auto n = static_cast<std::size_t>(seconds * rate);
    const double k = std::log(to_hz / from_hz) / seconds;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double phase = 2.0 * std::numbers::pi * from_hz * (std::exp(k * t) - 1.0) / k;
        const auto v = static_cast<float>(amplitude(dbfs) * std::sin(phase));
        s.l.push_back(v);
        s.r.push_back(v);
    }
    return s;
}

// The level at the ear over every window of `window_ms` (125 ms: the fast
// time weighting's span) that ends on a whole millisecond: the louder ear's
// A-weighted mean square, in dBA, for `sensitivity_db` at 0 dBFS(A) and
// `gain_db` applied after. Element k is the window ending k ms after the first.
inline std::vector<double> short_term_dba(const Stereo& s, int rate, double sensitivity_db, double gain_db = 0.0,
                                          int window_ms = 125) {
    dose::AWeightingStage stage(rate);
    std::vector<double> prefix_l{0.0}, prefix_r{0.0};
    for (std::size_t i = 0; i < s.frames(); ++i) {
        double l = 0, r = 0;
        stage.step(s.l[i], s.r[i], l, r);
        prefix_l.push_back(prefix_l.back() + l * l);
        prefix_r.push_back(prefix_r.back() + r * r);
    }
    const std::size_t window = static_cast<std::size_t>(rate) * static_cast<std::size_t>(window_ms) / 1000, hop = static_cast<std::size_t>(rate) / 1000;
    const double g = stage.gain();
    std::vector<double> levels;
    for (std::size_t end = window; end <= s.frames(); end += hop) {
        const double sum = std::fmax(0.0, std::fmax(prefix_l[end] - prefix_l[end - window], prefix_r[end] - prefix_r[end - window]));
        levels.push_back(10.0 * std::log10(2.0 * g * g * sum / static_cast<double>(window)) + sensitivity_db + gain_db);
    }
    return levels;
}

}  // namespace ovra::limiter::test
