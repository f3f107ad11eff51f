#include "cli/sensitivity_option.h"

#include "ovra_dose/level.h"

namespace ovra::tool {

void add_sensitivity_option(CLI::App& cmd, std::optional<double>& db_spl) {
    cmd.add_option("--sensitivity", db_spl,
                   "dB SPL (A-weighted) that a full-scale 1 kHz sine in both channels gives at the ear on this "
                   "device, for the standard's dose (default: 110, the IEC 62368-1 estimate for a device no one "
                   "calibrated)")
        ->check(CLI::Range(dose::kLowestSensitivityDb, dose::kHighestSensitivityDb));
}

}  // namespace ovra::tool
