// The standard's dose in a live run: every piece the library meters also
// through the standard's meter (the session feeds it), at the ear as the
// piece's sink path says (nothing from a loudspeaker), each second added to
// the seven-day database that the run owns, and the warnings (a full
// allowance, a second above RS2) handed out as typed events as they come,
// with every second heard, for the listener to print, notify and protect
// on; and the minute's level and the week for its line. No words here.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "live/app_shares.h"
#include "live/dose_events.h"
#include "ovra_dose/dose_store.h"
#include "ovra_dose/warnings.h"
#include "session/standard_meter.h"
#include "sources/server/sink_path.h"

namespace ovra::tool {

class LiveDose {
public:
    // Owns the database at `path` for the run; InputError naming the other
    // listener's pid when one owns it, or when it is no dose database.
    // `standard_offset` turns the session's clock into Unix time.
    LiveDose(const std::string& path, double rs2_dba, int64_t standard_offset);

    // The meter the session feeds (Session::Options::standard).
    StandardMeter& meter() { return meter_; }
    // What shares each second among the applications (the streams' audio goes there).
    AppShares& apps() { return apps_; }
    // What came of the seconds the meter closed since the last call, in order.
    std::vector<DoseEvent> heard();
    // The clock now (the session's): as heard(), and also a second that the
    // audio left open when it stopped closed, and the week looked at.
    std::vector<DoseEvent> tick(double now);
    // The minute's standard part since the last call, over `wall_seconds`.
    StandardMinute take_minute(double now, double wall_seconds);
    // At the end: the open second and minute written; what came of them.
    std::vector<DoseEvent> finish();

private:
    void handle_seconds();
    void check_dose(int64_t wall, StandardSeconds shown, const SinkPath& path);
    int64_t unix_of(double at) const { return static_cast<int64_t>(std::floor(at)) - offset_; }

    dose::DoseStore store_;
    dose::Warnings warnings_;
    StandardMeter meter_;
    AppShares apps_;
    int64_t offset_;
    std::set<std::string, std::less<>> restored_;  // devices whose last loud warning was read from the store
    int32_t saved_step_ = 0;  // the warned step as the store has it
    double minute_energy_ = 0;
    double last_at_ = 0;  // the latest second's time, for seconds the blocks do not stamp
    std::vector<DoseEvent> events_;  // since the last hand-out
};

// The device a dose is kept under: a Bluetooth device's address (the same
// headset whichever sink it comes back as), else the sink's name.
std::string dose_device(const SinkPath& path);

}  // namespace ovra::tool
