#include "cli/sensitivity_option.h"

#include <cstdio>

#include "cli/range_check.h"
#include "ovra_dose/level.h"

namespace ovra::tool {

void add_sensitivity_option(CLI::App& cmd, std::optional<double>& db_spl) {
    char help[320];
    std::snprintf(help, sizeof help,
                  "dB SPL (A-weighted) that a full-scale 1 kHz sine in both channels gives at the ear on this "
                  "device, for the standard's dose (default: %g, the IEC 62368-1 estimate for a device no one "
                  "calibrated)",
                  dose::kEstimatedSensitivityDb);
    cmd.add_option("--sensitivity", db_spl, help)->check(in_range(dose::kMinSensitivityDb, dose::kMaxSensitivityDb, "dB SPL"));
}

}  // namespace ovra::tool
