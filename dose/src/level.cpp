// Levels and energies of a second, from its ear-pair mean square and the
// device's sensitivity; and the dose of a second at a level.
#include "ovra_dose/level.h"

#include <cmath>

#include "ovra_dose/dose.h"

namespace ovra::dose {

namespace {
constexpr double kReferencePressureSquared = kReferencePressurePa * kReferencePressurePa;
}

double level_dba(double mean_square, const Sensitivity& sensitivity) {
    return 10.0 * std::log10(mean_square) + sensitivity.db_spl;
}

double second_energy_pa2s(double mean_square, const Sensitivity& sensitivity) {
    return kReferencePressureSquared * std::pow(10.0, sensitivity.db_spl / 10.0) * mean_square;
}

double level_of_energy_dba(double energy_pa2s) { return 10.0 * std::log10(energy_pa2s / kReferencePressureSquared); }

double energy_of_second_pa2s(double dba) { return kReferencePressureSquared * std::pow(10.0, dba / 10.0); }

double dose_of_second(double dba) { return std::pow(10.0, (dba - 80.0) / 10.0) / kAllowanceSecondsAt80; }

}  // namespace ovra::dose
