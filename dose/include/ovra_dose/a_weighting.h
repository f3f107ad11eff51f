// The A-weighting of IEC 61672-1: the analogue response it defines, and the
// digital filter that stands for it at each of the meter's sample rates.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace ovra::dose {

// The analogue poles, in Hz: a double pole at the first and the last.
inline constexpr std::array<double, 4> kAWeightingPolesHz = {20.598997, 107.65265, 737.86223, 12194.217};

// The analogue A-weighting at `hz` (> 0), in dB relative to 1 kHz.
double a_weighting_db(double hz);

// The rates the meter runs at: the library's twelve, 8000 to 96000 Hz.
std::span<const int32_t> supported_rates();
bool supports_rate(int32_t rate);

// One rate's digital A-weighting, as the meter runs it:
//   H(z) = gain * (1 - 1/z)^4 * (1 + beta/z) / prod_i (1 - poles[i]/z)
// with four zeros at 0 Hz and six real poles.
struct AWeightingFilter {
    int32_t rate = 0;
    double beta = 0;
    std::array<double, 6> poles{};
    double gain = 0;  // the response at 1 kHz is exactly 0 dB

    // The filter's magnitude at `hz`, in dB (what the meter reads for a sine
    // at `hz`, relative to one at 1 kHz).
    double response_db(double hz) const;
};

// The filter for `rate`; none for a rate the meter does not run at.
std::optional<AWeightingFilter> a_weighting_filter(int32_t rate);

}  // namespace ovra::dose
