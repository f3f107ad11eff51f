// From dBFS to dB SPL: the device's sensitivity, measured or estimated, turns
// a second's A-weighted level relative to full scale into the A-weighted sound
// pressure level at the ear, and into the second's sound energy.
#pragma once

#include <optional>

namespace ovra::dose {

// Without a calibration: IEC 62368-1 (3rd edition, table 39) takes programme
// at -30 dBFS for 80 dBA and at -10 dBFS for 100 dBA, i.e. 0 dBFS (a full-
// scale sine) for 110 dBA.
inline constexpr double kEstimatedSensitivityDb = 110.0;

// The sensitivities a person may give, measured or read off a data sheet
// (--sensitivity, devices.toml), in dB SPL at 0 dBFS(A).
inline constexpr double kMinSensitivityDb = 40.0;
inline constexpr double kMaxSensitivityDb = 160.0;

// The A-weighted sound pressure level that a 0 dBFS(A) signal (a full-scale
// 1 kHz sine in both channels) gives at the listener's ears, and whether
// someone measured it or it is the estimate.
struct Sensitivity {
    double db_spl = kEstimatedSensitivityDb;
    bool calibrated = false;

    static Sensitivity estimated() { return {}; }
    static Sensitivity measured(double db_spl) { return {db_spl, true}; }
};

// A measured sensitivity when one is given, else the estimate.
inline Sensitivity sensitivity_of(const std::optional<double>& db_spl) {
    return db_spl ? Sensitivity::measured(*db_spl) : Sensitivity::estimated();
}

// The level in dBA of a second whose ear-pair mean square (SecondLevel::
// mean_square, 1.0 = 0 dBFS(A)) is `mean_square`; -inf for silence.
double level_dba(double mean_square, const Sensitivity& sensitivity);

// The sound energy of that second at the ear, in Pa^2 s: its mean squared
// pressure over one second, with 20 uPa for 0 dB.
double second_energy_pa2s(double mean_square, const Sensitivity& sensitivity);

// The level in dBA whose one second carries `energy_pa2s`.
double level_of_energy_dba(double energy_pa2s);

}  // namespace ovra::dose
