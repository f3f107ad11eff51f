// The standard's sound dose: 100 % is 1.6 Pa^2 h, which is 80 dBA for 40 hours;
// every 3 dB more halves the time. Seconds and their energies, in and out.
#pragma once

#include <cstdint>

namespace ovra::dose {

inline constexpr double kReferencePressurePa = 20e-6;        // 0 dB SPL
inline constexpr double kAllowancePa2s = 1.6 * 3600.0;       // 100 %: 1.6 Pa^2 h
inline constexpr int64_t kWeekSeconds = 7 * 24 * 3600;       // the dose's rolling window, 604800 s
inline constexpr double kAllowanceSecondsAt80 = 40.0 * 3600; // 144000 s at 80 dBA

// The share of the allowance (1.0 = 100 %) that `energy_pa2s` is.
inline double dose_fraction(double energy_pa2s) { return energy_pa2s / kAllowancePa2s; }

// The energy of one second at `dba`, in Pa^2 s.
double energy_of_second_pa2s(double dba);

// The share of the allowance that one second at `dba` is:
// 10^((dba - 80) / 10) / 144000.
double dose_of_second(double dba);

// Which seconds count: every second that carried sound to an ear, with its
// own energy, however quiet; a second of digital silence has none and adds
// nothing. (A quiet second adds what the formula says, so no threshold is
// needed: a week of 40 dBA is 0.04 % of the allowance.)
inline bool counts(double energy_pa2s) { return energy_pa2s > 0.0; }

}  // namespace ovra::dose
