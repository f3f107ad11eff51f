// The live run (listen): the monitor of the listener's sink through the sound
// server, one session on the wall clock, the day folded every six seconds (in
// silence too) and saved after every update, a line a minute and at every
// change of level, a desktop notice when the level rises. The day is kept
// under its lock for the whole run, and the changes that `ovra-ep history`
// asks of it are made here, so that no later save undoes them. SIGINT or
// SIGTERM, caught on the server's loop, saves and ends it.
//
// One Listener owns every part of the run and hands the events of one to the
// next: the server's (link::Event, its lists of sinks) to the words and the
// protection, the live dose's (a second heard, a loud second, a dose step) to
// the report, the notices and the protection, the protection's (a volume
// changed or left) to the report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "day/day_lock.h"
#include "live/dose_events.h"
#include "live/ear_filters.h"
#include "live/kept_day.h"
#include "live/limiter_watch.h"
#include "live/live_dose.h"
#include "live/loud_minutes.h"
#include "live/notices.h"
#include "live/protection.h"
#include "live/settings_watch.h"
#include "live/volume_change.h"
#include "session/clock.h"
#include "session/library_log.h"
#include "session/session.h"
#include "sources/device_choice.h"
#include "sources/server/link_events.h"
#include "sources/server/sound_server.h"
#include "sources/server/stream_events.h"
#include "sources/server/stream_monitor.h"

namespace ovra::tool {

struct LiveOptions {
    std::string sink;     // empty: the default sink, followed
    std::string history;  // empty: the default state file
    std::string log;
    DeviceChoice device;  // none given: what the server says of the sink
    bool json = false;
    bool per_second = false;
    std::string dose_db;  // empty: dose.sqlite beside the day
    double rs2 = 100.0;   // dBA: a second louder warns
    // Lower the volume past the standard's limits: --protect or --no-protect;
    // none given: what devices.toml says (protect = true), else off.
    std::optional<bool> protect;
};

class Listener {
public:
    // Everything that could refuse the run (InputError), before anything is
    // written; then the server found, the day opened and said.
    explicit Listener(const LiveOptions& options);
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Turns the loop until a stop signal, then saves the day. Exit status 0.
    int run();

private:
    // One turn: a second of audio at most (or silence), the day folded, and
    // everything that came of it handed on.
    void turn();
    // The end: the last of everything folded, handed on and saved.
    void finish();

    void hear(const link::Event& event);
    void hear(const std::vector<DoseEvent>& events);
    void hear(const std::vector<ProtectionEvent>& events);
    void hear(const std::vector<FilterEvent>& events);
    void hear_server();
    void save_if_updated();
    void follow_settings();
    void print_seconds();
    void share_day_seconds();
    void day_started_over();
    void print_minute_if_due();
    void tell_volume_unused();
    void tell_writes();
    void print_loud_minutes(std::optional<StandardSeconds> now);
    // The listener's clock now, whole seconds of local standard time: the one
    // time of the day, the week, the stamps and the lines.
    StandardSeconds clock_now() const;

    LiveOptions options_;
    std::string path_;              // the day's file, as the person named it
    std::optional<DayLock> lock_;   // the day's, for the whole run
    PathOverrides overrides_;
    std::optional<SettingsWatch> settings_;
    std::optional<LiveDose> dose_;
    WallClock clock_;
    Notices notices_;
    std::optional<Protection> protection_;
    std::optional<EarFilters> filters_;
    LimiterWatch limiters_;
    StreamEvents stream_events_;  // for the streams sent past a limiter
    std::optional<SoundServer> server_;
    std::optional<StreamMonitor> streams_;  // after the server, whose loop it runs on
    std::optional<LibraryLog> log_;
    EP_History day_{};
    std::optional<DaySaver> saver_;
    std::optional<Session> session_;

    bool volume_told_ = false;        // kVolumeUnusedWarning, said once
    std::optional<link::Metering> metering_told_;  // the sink's line said last, while nothing came between
    LoudMinutes loud_minutes_;
    bool write_failed_ = false;       // the seven-day database's failure has been said
    int64_t dropped_told_ = 0;        // its dropped seconds, as said
    StandardSeconds minute_start_ = 0;
    double minute_clock_ = 0;
    std::size_t printed_ = 0;         // of the session's seconds
    std::size_t weighed_ = 0;         // of the session's seconds, shared among the applications
    std::size_t points_seen_ = 0;     // of the session's day points, their seconds handed on
    // Where the day's updates have taken the session's seconds to: seconds
    // before it are in the day; negative, some from before the seconds were
    // last forgotten are still to come.
    int64_t folded_ = 0;
    uint64_t updates_seen_ = 0;       // of the session's updates
};

// The run: a Listener, turned until stopped. Bad input throws InputError.
int run_live(const LiveOptions& options);

}  // namespace ovra::tool
