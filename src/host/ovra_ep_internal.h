// What a host inside the project may use beyond the C interface, all in one
// place: the window observer, the rates, the score steps, the Bluetooth volume
// steps' gain, the history's layout and dose scale, and the check of a stored
// block. None of the library's state is reachable from here; the shared
// library exports none of it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

// The facts below live beside the code that reads them; this header is the
// one door to them for hosts, which do not see the rest of the library.
#include "../history/history_layout.h"
#include "../meter/bt_volume.h"
#include "../meter/rate_table.h"
#include "../meter/score_steps.h"
#include "ovra_ep.h"

namespace ovra::host {

// Told of every window of the process's meter as it closes, from inside
// Ovra_EP: the window's RMS (1.0 = full scale) and its score. It must not call
// back into the library. Null stops the telling.
using WindowCallback = void (*)(void* context, float rms, float score);
void observe_windows(WindowCallback callback, void* context);

// The process's library as a fresh process has it: the meter at its default
// rate with no device or volume seen and no score, and the day's evaluation
// state cleared; the window observer stays. For a host that meters one item
// after another in one process as if each had a process of its own.
void start_afresh();

// One day's evaluation state (the hour ring's normalisation, the previous
// evaluation) kept apart from the process's, for a host that keeps several
// days in one process. Zeroed is what a fresh process has.
struct DayEvaluation {
    alignas(8) unsigned char state[32]{};
};

// Ovra_EP_Hearing_History_update on `evaluation` in place of the process's
// evaluation state. A day that starts over restarts the process's meter, as
// the C call does.
void update_day(DayEvaluation& evaluation, float score, const EP_DateTime& now, EP_History& block);

// Whether the meter has a coefficient set for `rate` (others fall back to 44100).
constexpr bool is_supported_rate(int32_t rate) {
    return std::find(meter::SampleRateTable.begin(), meter::SampleRateTable.end(), rate) !=
           meter::SampleRateTable.end();
}

// The amplitude factor by which the meter's Bluetooth branch scales the
// samples at volume step `step` (0..15): the base gain times the step's gain,
// as the branch applies both to the energy squared. The earphone branch
// applies none: its samples carry the volume already.
constexpr double bt_volume_gain(int32_t step) {
    return meter::kBtBaseGain * meter::BtVolumeGainTable[static_cast<std::size_t>(15 - std::clamp(step, 0, 15))];
}

// What is wrong with a stored block, or an empty string when the library can
// have written it (see history::check_block).
std::string check_block(const EP_History& block);

}  // namespace ovra::host
