// The standard's dose in a live run: every piece the library meters also
// through the standard's meter (the session feeds it), at the ear as the
// piece's sink path says (nothing from a loudspeaker), each second added to
// the seven-day database that the run owns, and the warnings (a full
// allowance, every second above RS2 with whether it is due a notice) handed
// out as typed events as they come,
// with every second heard, for the listener to print, notify and protect
// on; and the minute's level and the week for its line. No words here.
#pragma once

#include <cmath>
#include <cstdint>
#include <deque>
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
    // listener's pid when one owns it, or when it cannot be opened. A damaged
    // file (or another program's database) is moved aside (set_aside()) and a
    // new one started.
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
    // One of the library's seconds, ending at `at` on the session's clock
    // with per-second `score`: shared among the applications as the
    // standard's seconds are (now, while the streams' audio of that second
    // is at hand), and kept until the day takes it in.
    void day_second(double at, float score);
    // The day's update took in the `seconds` oldest of those kept: into the
    // library's day by application where it `counted` them (its updates not
    // paused), else dropped, as the day dropped them.
    void day_folded(std::size_t seconds, bool counted);
    // The library's day was started over: its shares go too, and the seconds
    // kept for it with them.
    void day_started_over();
    // The minute's standard part since the last call, over `wall_seconds`:
    // estimated when any second that carried its dose was heard on an
    // uncalibrated path (with none, as the path metered now is).
    StandardMinute take_minute(double now, double wall_seconds);
    // The level in dBA (-inf: silence) of the latest closed second that
    // ended within half a second of `at` on the session's clock, among the
    // last kRecentSeconds; none when there is none.
    std::optional<double> level_at(double at) const;
    static constexpr std::size_t kRecentSeconds = 120;
    // At the end: the open second and minute written; what came of them.
    std::vector<DoseEvent> finish();

    // Where a damaged database was moved to when the run began, if it was.
    const std::optional<std::string>& set_aside() const { return store_.set_aside(); }
    // How the database's writes stand (a failure, the seconds kept unwritten or dropped).
    const dose::DoseStore::WriteState& write_state() const { return store_.write_state(); }
    const std::string& path() const { return store_.path(); }
    // The last second the database counted (Unix time), none in a new one.
    std::optional<int64_t> last_second() const { return store_.last_second(); }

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
    bool minute_heard_ = false;      // a second of the minute carried dose
    bool minute_estimated_ = false;  // one of them on an uncalibrated path
    std::deque<std::pair<double, double>> recent_;  // (end, dBA) of the latest seconds, oldest first
    double last_at_ = 0;  // the latest second's time, for seconds the blocks do not stamp
    std::vector<DoseEvent> events_;  // since the last hand-out
    // The library's seconds the day has not taken in yet: each one's time
    // (Unix) and its score's shares.
    struct DaySecond {
        int64_t wall;
        double score;
        std::vector<dose::AppEnergy> apps;
    };
    std::deque<DaySecond> day_kept_;
};

// The device a dose is kept under: a Bluetooth device's address (the same
// headset whichever sink it comes back as), else the sink's name.
std::string dose_device(const SinkPath& path);

}  // namespace ovra::tool
