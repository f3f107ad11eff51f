// What a run says, for people (text) and for scripts (one JSON document).
#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "host_session.h"

namespace ovra::tool {

const char* level_name(int32_t level);

void print_summary(std::FILE* out, const Summary& s, const char* heading);
void print_seconds(std::FILE* out, const std::vector<SecondScore>& seconds);
void print_history(std::FILE* out, const EP_History& block);

nlohmann::json summary_json(const Summary& s);
nlohmann::json seconds_json(const std::vector<SecondScore>& seconds);
nlohmann::json history_json(const EP_History& block);

// The 24 hours of a block, oldest first: the 23 closed hours, then the current
// hour so far (its slots below the cursor).
std::vector<int64_t> hours_oldest_first(const EP_History& block);

}  // namespace ovra::tool
