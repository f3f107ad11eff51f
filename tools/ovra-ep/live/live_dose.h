// The standard's dose in a live run: every piece the library meters also
// through the A-weighted meter, at the ear as the sink's path says (nothing
// from a loudspeaker), each second added to the seven-day database that the
// run owns, the warnings (a full allowance, a second above RS2) printed and
// notified as they come, and the minute's level and the week for its line.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "output/live_report.h"
#include "ovra_dose/dose_store.h"
#include "ovra_dose/warnings.h"
#include "session/live_standard_meter.h"
#include "sources/server/sink_path.h"

namespace ovra::tool {

class LiveDose {
public:
    // Owns the database at `path` for the run; InputError naming the other
    // listener's pid when one owns it, or when it is no dose database.
    // `standard_offset` turns the session's clock into Unix time.
    LiveDose(const std::string& path, double rs2_dba, bool json, int64_t standard_offset);

    // A piece of audio the library metered, on `path`.
    void on_piece(const Block& piece, const SinkPath& path);
    // The clock now (the session's): closes a second that the audio left
    // open when it stopped, and a minute the clock has left.
    void tick(double now);
    // The minute's standard part since the last call, over `wall_seconds`.
    StandardMinute take_minute(double now, double wall_seconds);
    // At the end: the open second and minute written.
    void finish();

    const std::string& path() const { return store_.path(); }

    // Who else hears of the seconds and the steps (the protection). `step`
    // returns true when it sent the step's notice itself.
    // Each with the time the second is shown at.
    struct Heard {
        std::function<void(const SinkPath& path, double at, double dba, StandardSeconds shown)> second;
        std::function<bool(const dose::DoseStepReached& step, const SinkPath& path, StandardSeconds shown,
                           const std::string& summary, const std::string& body)>
            step;
    };
    void tell(Heard heard) { heard_ = std::move(heard); }

private:
    void handle_seconds();
    void check_dose(int64_t wall, StandardSeconds shown);
    int64_t unix_of(double at) const { return static_cast<int64_t>(std::floor(at)) - offset_; }

    dose::DoseStore store_;
    dose::Warnings warnings_;
    LiveStandardMeter meter_;
    bool json_;
    int64_t offset_;
    SinkPath path_;  // the path the meter's open second is on
    std::set<std::string, std::less<>> restored_;  // devices whose last loud warning was read from the store
    int32_t saved_step_ = 0;  // the warned step as the store has it
    double minute_energy_ = 0;
    double last_at_ = 0;  // the latest second's time, for seconds the blocks do not stamp
    Heard heard_;
};

// The device a dose is kept under: a Bluetooth device's address (the same
// headset whichever sink it comes back as), else the sink's name.
std::string dose_device(const SinkPath& path);

}  // namespace ovra::tool
