// What the protection did, for people: a line for each volume changed
// (printed with the run's other lines, as text or JSON) and a sentence for
// each answer that left one as it was (said on standard error); and what a
// protecting run says it does.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "live/volume_change.h"

namespace ovra::tool {

// A volume for people: "80%" for 0.8.
std::string volume_percent(double volume);
// A volume (1.0 = 100 %) as JSON gives it: in percent to a tenth (30.0 for
// the server's 19660, which is 29.9988 %), and as the server's own integer.
double json_percent(double volume);
int64_t server_volume(double volume);

// A change the listener made: "lowered" or, for an Undo, "restored".
void print_volume_change(std::FILE* out, bool json, StandardSeconds at, const VolumeChange& change);

// An answer that left a sink's volume as it was, in words.
std::string left_sentence(const VolumeLeft& left);

// What a run with protection on does, with its RS2 in dBA.
std::string protecting_sentence(double rs2_dba);

}  // namespace ovra::tool
