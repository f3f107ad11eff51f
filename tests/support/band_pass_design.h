// The weighting filter's design, worked out from its analogue prototype: the
// second-order band-pass whose -3 dB edges lie at 800 Hz and a third of the
// design rate, mapped by the bilinear transform with both edges pre-warped.
// Tests hold the stored coefficient sets and the program's levels against it.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>

namespace ovra::reference {

// A second-order section in the stored sets' form: gain * (1 + b1 z^-1 + b2 z^-2)
// / (1 - a1 z^-1 - a2 z^-2), the feedback weights a1, a2 added.
struct Section {
    double gain, b1, b2, a1, a2;

    std::complex<double> at(double hz, double rate) const {
        const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * hz / rate);
        return gain * (1.0 + b1 * z1 + b2 * z1 * z1) / (1.0 - a1 * z1 - a2 * z1 * z1);
    }
    double db_at(double hz, double rate) const { return 20.0 * std::log10(std::abs(at(hz, rate))); }
};

// The design for `rate`: Omega1 = tan(pi 800 / rate), Omega2 = tan(pi / 3),
// bandwidth B = Omega2 - Omega1, centre K = Omega1 Omega2, D = 1 + B + K.
inline Section band_pass_design(double rate) {
    const double w1 = std::tan(M_PI * 800.0 / rate);
    const double w2 = std::tan(M_PI / 3.0);
    const double b = w2 - w1, k = w1 * w2, d = 1.0 + b + k;
    return {b / d, 0.0, -1.0, 2.0 * (1.0 - k) / d, -(1.0 - b + k) / d};
}

// A stored set (c0 in Q14, c1..c4 in Q13) as a section.
inline Section stored_section(const int16_t* c) {
    return {c[0] / 16384.0, c[1] / 8192.0, c[2] / 8192.0, c[3] / 8192.0, c[4] / 8192.0};
}

}  // namespace ovra::reference
