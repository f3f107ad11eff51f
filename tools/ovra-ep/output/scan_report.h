// The rows of a scan, one per track and a total: as a table for people, CSV or
// JSON for scripts.
#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "session/track_scan.h"

namespace ovra::tool {

// The tracks metered, summed (an error row counts as a failed track).
TrackResult scan_total(const std::vector<TrackResult>& rows);

void print_scan_table(std::FILE* out, const std::vector<TrackResult>& rows, const TrackResult& total);
void print_scan_csv(std::FILE* out, const std::vector<TrackResult>& rows, const TrackResult& total);
nlohmann::json scan_json(const std::vector<TrackResult>& rows, const TrackResult& total);

}  // namespace ovra::tool
