// The A-weighting's analogue response and its digital design at each rate.
//
// The design, and why: the four low poles (20.6 Hz twice, 107.7 Hz, 737.9 Hz)
// with the four zeros at 0 Hz form a high-pass that is flat towards the top of
// the band, so the bilinear transform serves it well; each pole is pre-warped
// to its own frequency, which puts every corner where the analogue one is at
// every rate. The double pole at 12194 Hz is the opposite case: it lies above
// the Nyquist frequency at 8 to 22.05 kHz, where the bilinear transform (with
// or without pre-warping) squeezes the whole analogue axis into the band and
// reads 2 to 6 dB low at 0.4 of the rate. So that part is a matched design
// instead: its poles by the matched z-transform, exp(-2 pi f / fs), and a
// first-order numerator chosen so that this part is 1 at 0 Hz, as the analogue
// one, and the whole filter's magnitude equals the analogue one at 0.4 of the
// rate, the top of the band the meter promises. The response then stays within 0.3 dB of IEC 61672-1's from
// 31.5 Hz to 0.4 fs at every rate from 8 to 96 kHz (the tests hold it to the
// class 1 tolerances).
#include "ovra_dose/a_weighting.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>

#include "meter/rate_table.h"

namespace ovra::dose {

namespace {

constexpr double kTopOfBand = 0.4;  // of the sample rate: where the matched numerator is pinned

double squared(double v) { return v * v; }

// The analogue magnitude, unnormalised.
double analogue(double hz) {
    const double f2 = hz * hz;
    const auto& p = kAWeightingPolesHz;
    return squared(p[3]) * f2 * f2 /
           ((f2 + squared(p[0])) * std::sqrt((f2 + squared(p[1])) * (f2 + squared(p[2]))) * (f2 + squared(p[3])));
}

// The analogue high-pass part alone: the four zeros and the four low poles.
double analogue_high_pass(double hz) {
    const double f2 = hz * hz;
    const auto& p = kAWeightingPolesHz;
    return f2 * f2 / ((f2 + squared(p[0])) * std::sqrt((f2 + squared(p[1])) * (f2 + squared(p[2]))));
}

double analogue_low_pass(double hz) { return squared(kAWeightingPolesHz[3]) / (hz * hz + squared(kAWeightingPolesHz[3])); }

// |prod over `poles` of 1 / (1 - p/z)| at z = e^(j w).
double poles_magnitude(std::span<const double> poles, double w) {
    const std::complex<double> z_inv = std::polar(1.0, -w);
    double m = 1.0;
    for (const double p : poles) m /= std::abs(1.0 - p * z_inv);
    return m;
}

// The unnormalised digital response at angular frequency w.
double raw_response(const AWeightingFilter& f, double w) {
    const std::complex<double> z_inv = std::polar(1.0, -w);
    const double zeros = std::pow(std::abs(1.0 - z_inv), 4);
    return zeros * std::abs(1.0 + f.beta * z_inv) * poles_magnitude(f.poles, w);
}

double angular(double hz, int32_t rate) { return 2.0 * std::numbers::pi * hz / static_cast<double>(rate); }

}  // namespace

double a_weighting_db(double hz) { return 20.0 * std::log10(analogue(hz) / analogue(1000.0)); }

std::span<const int32_t> supported_rates() { return meter::SampleRateTable; }

bool supports_rate(int32_t rate) {
    const auto& r = meter::SampleRateTable;
    return std::find(r.begin(), r.end(), rate) != r.end();
}

double AWeightingFilter::response_db(double hz) const { return 20.0 * std::log10(gain * raw_response(*this, angular(hz, rate))); }

std::optional<AWeightingFilter> a_weighting_filter(int32_t rate) {
    if (!supports_rate(rate)) return std::nullopt;
    const double fs = static_cast<double>(rate);
    AWeightingFilter f;
    f.rate = rate;

    // High-pass part: bilinear, each pole pre-warped to its own frequency.
    // s/(s + w) becomes (1 - 1/z) / ((1 + k) - (1 - k)/z) with k = tan(pi f / fs).
    const std::array<double, 4> low = {kAWeightingPolesHz[0], kAWeightingPolesHz[0], kAWeightingPolesHz[1],
                                       kAWeightingPolesHz[2]};
    double high_pass_gain = 1.0;
    for (std::size_t i = 0; i < low.size(); ++i) {
        const double k = std::tan(std::numbers::pi * low[i] / fs);
        f.poles[i] = (1.0 - k) / (1.0 + k);
        high_pass_gain /= 1.0 + k;
    }

    // Low-pass part: matched poles.
    const double q = std::exp(-2.0 * std::numbers::pi * kAWeightingPolesHz[3] / fs);
    f.poles[4] = q;
    f.poles[5] = q;

    // Its numerator b0 + b1/z, from the magnitude it must have at 0 Hz (the
    // analogue low-pass is 1 there) and at the top of the band, where it makes
    // up for what the high-pass part's warping leaves as well:
    //   |N|^2 = (b0 + b1)^2 cos^2(w/2) + (b0 - b1)^2 sin^2(w/2).
    const double top = kTopOfBand * fs;
    const double w_top = angular(top, rate);
    const std::span<const double> high_poles(f.poles.data(), 4);
    const std::span<const double> low_poles(f.poles.data() + 4, 2);
    const double high_pass_top =
        high_pass_gain * std::pow(std::abs(1.0 - std::polar(1.0, -w_top)), 4) * poles_magnitude(high_poles, w_top);
    const double wanted_top = analogue_high_pass(top) * analogue_low_pass(top) / high_pass_top / poles_magnitude(low_poles, w_top);
    const double sum = squared(1.0 - q);  // b0 + b1: 1 at 0 Hz over the poles' 1 / (1 - q)^2
    const double c = std::cos(w_top / 2.0), s = std::sin(w_top / 2.0);
    const double radicand = (squared(wanted_top) - squared(sum * c)) / squared(s);
    if (!(radicand > 0.0)) throw std::logic_error("A-weighting: no matched numerator at " + std::to_string(rate) + " Hz");
    const double difference = std::sqrt(radicand);  // b0 - b1
    const double b0 = (sum + difference) / 2.0;
    const double b1 = (sum - difference) / 2.0;
    f.beta = b1 / b0;

    // 0 dB at 1 kHz.
    f.gain = 1.0 / raw_response(f, angular(1000.0, rate));
    return f;
}

}  // namespace ovra::dose
