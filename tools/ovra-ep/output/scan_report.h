// The rows of a scan, one per track and a total: as a table for people, CSV or
// JSON for scripts.
#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "ovra_dose/level.h"
#include "scan/track_scan.h"

namespace ovra::tool {

// Each row shows the standard's LAeq and dose of one play beside the
// library's figures, at the run's sensitivity (said in every form).

// The tracks metered, summed (an error row counts as a failed track).
TrackResult scan_total(const std::vector<TrackResult>& rows);

void print_scan_table(std::FILE* out, const std::vector<TrackResult>& rows, const TrackResult& total,
                                     const dose::Sensitivity& sensitivity);
void print_scan_csv(std::FILE* out, const std::vector<TrackResult>& rows, const TrackResult& total,
                                   const dose::Sensitivity& sensitivity);
// One track's row of `scan --json`, as every scan's JSON has it.
nlohmann::json track_json(const TrackResult& row);

nlohmann::json scan_json(const std::vector<TrackResult>& rows, const TrackResult& total,
                         const dose::Sensitivity& sensitivity);

}  // namespace ovra::tool
