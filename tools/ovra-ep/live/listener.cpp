#include "live/listener.h"

#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "day/day.h"
#include "day/day_lock.h"
#include "day/day_request.h"
#include "day/day_start.h"
#include "day/history_file.h"
#include "day/state_paths.h"
#include "errors.h"
#include "files/outputs.h"
#include "live/filter_report.h"
#include "live/volume_report.h"
#include "ovra_files/paths.h"
#include "output/live_report.h"
#include "output/report.h"
#include "time/civil_time.h"

namespace ovra::tool {

// ---- Opening the day --------------------------------------------------------

namespace {

// The default history's directory, made when it is not there yet.
void make_default_directory(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    if (ec) throw InputError(path + ": its directory cannot be made (" + ec.message() + ")");
}

// The day's file, its lock and what it holds, checked before anything is
// written (the lock's side file goes again if the run is refused). A damaged
// --history refuses the run (the message says what to do); a damaged default
// history is noted instead and kept aside once the run starts, so that the
// unit started at every login does not fail on it again and again.
struct LiveDay {
    std::string path;
    std::optional<OpenDay> day;  // taken as soon as the day's directory is there
};

bool directory_exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(files::directory_of(files::final_target(path)), ec);
}

LiveDay load_live_day(const LiveOptions& o) {
    LiveDay d;
    d.path = o.history.empty() ? default_history_path("listen") : o.history;
    refuse_shared_outputs({{d.path, "--history"}, {o.log, "--log"}, {o.dose_db, "--dose-db"}});
    if (!o.history.empty() || directory_exists(d.path)) d.day.emplace(open_day(d.path, "listen", o.history.empty()));
    return d;
}

// The day's lock and what it holds, once the server is found: taken now
// where its directory was not there before.
void open_live_day(LiveDay& d, const LiveOptions& o) {
    if (d.day) return;
    make_default_directory(d.path);
    d.day.emplace(open_day(d.path, "listen", o.history.empty()));
}

}  // namespace

// ---- The listener -------------------------------------------------------------

namespace {
constexpr int kPartsOfATurn = 5;  // a turn's second of audio is played in this many parts
constexpr StandardSeconds kLoudLate = 3;  // how late a loud second may be stamped after the clock's minute

// devices.toml as the run starts: one that cannot be read or says something
// wrong is said, and the built-in defaults meter until it is put right (the
// watch reads it again when it changes).
dose::DeviceSettingsFile start_settings() {
    try {
        return load_device_settings();
    } catch (const InputError& e) {
        say(std::string(e.what()) + "; the built-in defaults are used until it is put right");
        return dose::DeviceSettingsFile{};
    }
}

// What the line naming the metered sink says, without its volume: the line
// is said again only when this changes.
bool same_words(const link::Metering& a, const link::Metering& b) {
    return a.sink == b.sink && a.path.kind == b.path.kind && a.path.device == b.path.device &&
           a.path.rate == b.path.rate && a.path.evidence == b.path.evidence &&
           a.path.sensitivity_db == b.path.sensitivity_db && a.volume_applied_here == b.volume_applied_here;
}
constexpr double kMostOfTheMinute = 0.5;  // a stream that made more of the last minute is lowered alone
}  // namespace

Listener::Listener(const LiveOptions& o) : options_(o), clock_(&system_seconds, &monotonic_seconds, local_standard_offset()) {
    // Everything that could refuse the run, before anything is written.
    LiveDay loaded = load_live_day(o);
    path_ = loaded.path;
    overrides_.device = o.device.device;
    overrides_.volume = o.device.volume;
    settings_.emplace(default_devices_path());  // before the read, so that no change falls between
    overrides_.settings = std::make_shared<const dose::DeviceSettingsFile>(start_settings());

    // Said once: before any audio where the earphone is forced, else when a
    // sink turns out to be an earphone.
    if (overrides_.volume && overrides_.device == EP_DEVICE_EARPHONE) tell_volume_unused();

    // The seven-day dose, taken now where its database is there already (so
    // that a second listener is refused before it says anything), else once
    // the sink is found, so that a refused run makes nothing.
    const std::string dose_path = o.dose_db.empty() ? dose_path_beside(path_) : o.dose_db;
    if (std::filesystem::exists(dose_path)) dose_.emplace(dose_path, o.rs2, local_standard_offset());

    ::signal(SIGPIPE, SIG_IGN);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    // The caps and the protection act through the server once the run is
    // sure to go on.
    Protection::Options po;
    po.protect = o.protect.value_or(overrides_.settings->protect().value_or(false));
    po.rs2_dba = o.rs2;
    po.settings = overrides_.settings;
    po.clock = [this] { return clock_.now(); };
    po.notices = &notices_;
    // Where one of several streams made most of the sink's last minute, it
    // is lowered rather than the sink (a stream alone: the sink, as ever).
    po.loud_stream = [this](const std::string& sink) -> std::optional<LoudStream> {
        if (!streams_ || !dose_) return std::nullopt;
        const auto part = dose_->apps().loudest_stream(clock_.now());
        if (!part || part->streams < 2 || !(part->share > kMostOfTheMinute)) return std::nullopt;
        for (const StreamFacts& s : streams_->streams()) {
            const bool on_sink = s.sink == sink || s.sink == protected_name(sink);  // or its limiter's
            if (s.index == part->stream && on_sink) return LoudStream{s.index, s.app, s.channel_volumes};
        }
        return std::nullopt;
    };
    po.set_stream = [this](uint32_t stream, const ChannelVolumes& channels) {
        return streams_ && streams_->set_volume(stream, channels);
    };
    protection_.emplace(po);
    filters_.emplace(EarFilters::Options{overrides_.settings, overrides_});
    SoundServer::Options so;
    so.sink = o.sink;
    so.overrides = overrides_;
    so.clock = [this] { return clock_.now(); };
    so.catch_stop_signals = true;
    server_.emplace(so);
    // A named sink that the server lacks ends the run here.
    if (const auto missing = server_->open(std::chrono::seconds(5))) throw InputError(no_such_sink_error(*missing));
    // Each stream of the metered sink, for each application's share; its
    // audio goes to the dose once that is open.
    StreamMonitor::Options mo;
    mo.loop = server_->loop_api();
    mo.clock = [this] { return clock_.now(); };
    mo.audio = [this](const StreamFacts& s, const float* samples, std::size_t count, int32_t rate, double at) {
        if (dose_) dose_->apps().heard(s.index, s.app, samples, count, rate, at);
    };
    mo.gone = [this](uint32_t index) {
        if (dose_) dose_->apps().gone(index);
    };
    streams_.emplace(mo);
    hear_server();
    log_.emplace(o.log);
    open_live_day(loaded, o);
    if (!dose_) {
        if (o.dose_db.empty() && o.history.empty()) make_default_directory(dose_path);
        dose_.emplace(dose_path, o.rs2, local_standard_offset());
    }
    if (const auto& kept = dose_->set_aside()) {
        say(dose_->path() + " is damaged; kept as " + *kept + ", and a new seven-day database starts");
        notices_.set_aside("the seven-day database", *kept);
    }
    if (const auto kept = keep_damaged_day(*loaded.day)) {
        say(path_ + " is damaged (" + loaded.day->damaged + "); kept as " + *kept + ", and a fresh day starts");
        notices_.set_aside("the day", *kept);
    }
    lock_.emplace(std::move(loaded.day->lock));
    const std::string& target = lock_->target();

    const std::optional<EP_History>& saved = loaded.day->saved;
    day_ = saved.value_or(EP_History{});
    // Time already given (a day or a week saved ahead of the clock, which
    // was set back since): the run goes on from there, so that each second
    // lands in its own slot, once.
    if (saved) clock_.not_before(static_cast<double>(from_date_time(saved->last_time)));
    if (const auto last = dose_->last_second()) clock_.not_before(static_cast<double>(*last + 1 + local_standard_offset()));
    const DayStart start = day_start(saved, static_cast<StandardSeconds>(std::floor(clock_.now())), false);
    if (start.over) {
        say(day_over_words(path_, *saved));
    } else if (saved) {
        say("continuing the day in " + path_ + ": " + std::to_string(day_.percent) + "%, level " +
            level_name(day_.state) +
            (day_.enable ? "" : " (updates are paused: ovra-ep history resume " + path_ + ")"));
    } else if (loaded.day->damaged.empty()) {
        say("starting a day in " + path_);
    }

    saver_.emplace(target, day_);
    Session::Options options;
    options.fresh_day = start.fresh;
    options.standard = &dose_->meter();
    if (po.protect) say(protecting_sentence(o.rs2));
    protection_->start(*server_);
    session_.emplace(options, clock_, day_);
    carry_pause(start, day_);
    if (options.fresh_day) {
        saver_->day_replaced();
        saver_->save();
        day_started_over();
    }
    updates_seen_ = session_->updates();
    minute_start_ = clock_now();
    minute_clock_ = clock_.now();
}

int Listener::run() {
    while (server_->stop_signal() == 0) turn();
    finish();
    return 0;
}

void Listener::turn() {
    // A second of audio at most, in parts, each one's seconds handed on as
    // soon as they close (a loud second is told within a part of a second);
    // none when no audio came within the wait.
    for (int part = 0; part < kPartsOfATurn && server_->stop_signal() == 0; ++part) {
        const Stretch played = session_->play(*server_, 1.0 / kPartsOfATurn);
        hear_server();
        hear(dose_->heard());
        share_day_seconds();
        if (played.seconds <= 0) break;
    }
    session_->tick();
    hear_server();
    limiters_.tick();
    hear(dose_->tick(clock_.now()));
    save_if_updated();
    share_day_seconds();
    if (auto request = next_request(lock_->target())) {
        if (carry_out(*request, *session_, day_, *saver_, path_, clock_now()) == DayChange::reset) day_started_over();
    }
    follow_settings();
    protection_->tick();
    hear(protection_->take_events());
    streams_->tick(clock_.now());
    notices_.reap();
    print_seconds();
    print_loud_minutes(clock_now() - kLoudLate);
    print_minute_if_due();
    tell_writes();
}

void Listener::finish() {
    share_day_seconds();
    if (auto request = next_request(lock_->target())) {
        if (carry_out(*request, *session_, day_, *saver_, path_, clock_now()) == DayChange::reset) day_started_over();
    }
    follow_settings();
    protection_->tick();
    session_->finish();
    save_if_updated();
    share_day_seconds();
    hear(dose_->finish());
    protection_->finish();
    hear(protection_->take_events());
    print_loud_minutes(std::nullopt);
    tell_writes();
    if (const auto& state = dose_->write_state(); state.unwritten_seconds > 0) {
        say(dose_->path() + ": " + std::to_string(state.unwritten_seconds) +
            " seconds of the seven-day dose could not be written, and are lost with this run");
    }
    if (saver_->save()) {
        say("stopped; the day (" + std::to_string(day_.percent) + "%) is saved in " + path_);
    } else {
        say("stopped; the day (" + std::to_string(day_.percent) + "%) could not be saved in " + path_);
    }
}

StandardSeconds Listener::clock_now() const { return static_cast<StandardSeconds>(std::floor(clock_.now())); }

// How the seven-day database's writes stand, said when it changes: a
// failure once with its reason (metering goes on, the seconds kept), the
// writes back (everything kept written), and seconds dropped because more
// than a day's worth waited.
void Listener::tell_writes() {
    const dose::DoseStore::WriteState& state = dose_->write_state();
    if (state.failure && !write_failed_) {
        say(*state.failure + "; metering goes on: the seconds are kept (a day's worth at most) and written when it can be");
    } else if (!state.failure && write_failed_) {
        say(dose_->path() + " is written again: every second kept has been written");
    }
    write_failed_ = state.failure.has_value();
    if (state.dropped_seconds > dropped_told_) {
        say(dose_->path() + ": more than a day of seconds waited to be written; " + std::to_string(state.dropped_seconds) +
            " of the oldest are dropped so far");
        dropped_told_ = state.dropped_seconds;
    }
}

// The loud seconds folded: each device's minute that ended by `now` (all
// of them at the end), told in one line with how many and the loudest.
void Listener::print_loud_minutes(std::optional<StandardSeconds> now) {
    for (const LoudMinute& m : loud_minutes_.due(now)) {
        if (options_.json) continue;  // JSON has had every loud second as it came
        print_loud_minute(stdout, clock_now(), m.sink, m.minute, m.seconds, m.loudest_dba, m.limit_dba);
    }
}

// After an update of the day: the day saved, and a change of level printed
// and, rising, notified.
void Listener::save_if_updated() {
    if (session_->updates() == updates_seen_) return;
    updates_seen_ = session_->updates();
    if (const auto change = saver_->updated()) {
        print_level_change(stdout, options_.json, clock_now(), change->from, change->to, day_);
        if (change->to > change->from) notices_.level_rose(day_.state, day_.percent);
    }
}

// What the server told, in words; its lists of sinks to the protection and
// the ear limiters.
void Listener::hear_server() {
    for (const link::Event& e : server_->take_events()) hear(e);
    for (const link::SinksListed& l : server_->take_listings()) {
        protection_->on_sinks(l.sinks, l.serial);
        filters_->on_sinks(l.sinks);
        hear(filters_->take_events());
        limiters_.on_sinks(l.sinks, filters_->limits());
    }
    if (!filters_->limits().empty() && stream_events_.changed()) filters_->on_streams_changed();
}

void Listener::hear(const std::vector<FilterEvent>& events) {
    for (const FilterEvent& event : events) say(filter_sentence(event));
}

// The sink's line is said when the sink or what it is metered as changes,
// not at every change of its volume; anything else the server tells comes
// between and is said, so the sink's line after it is said again.
void Listener::hear(const link::Event& e) {
    if (const auto* m = std::get_if<link::Metering>(&e)) {
        if (m->volume_unused) tell_volume_unused();
        // A loudspeaker's streams count for nothing: none is recorded.
        if (streams_) streams_->follow(m->path.kind == dose::SinkKind::speaker ? std::string() : m->sink);
        if (metering_told_ && same_words(*metering_told_, *m)) return;
        metering_told_ = *m;
    } else {
        metering_told_.reset();
    }
    say(link_sentence(e));
}

// The live dose's events: printed, notified, and handed to the protection.
// A loud second that the protection lowered for is notified by that
// lowering's notice, which says so.
void Listener::hear(const std::vector<DoseEvent>& events) {
    std::optional<StandardSeconds> lowered_at;  // a second the protection lowered for
    for (const DoseEvent& event : events) {
        if (const auto* heard = std::get_if<SecondHeard>(&event)) {
            if (protection_->on_second(*heard)) lowered_at = heard->shown;
        } else if (const auto* loud = std::get_if<LoudSecond>(&event)) {
            const bool first = loud_minutes_.add(loud->loud.device, loud->path.sink, loud->shown, loud->loud.dba,
                                                 loud->loud.limit_dba);
            if (options_.json || first) print_loud_second(stdout, options_.json, loud->shown, loud->path.sink, loud->loud);
            if (loud->loud.notify && lowered_at != loud->shown) {
                notices_.loud_second(loud->path.sink, loud->loud.dba, loud->loud.limit_dba);
            }
        } else {
            const auto& step = std::get<DoseStep>(event);
            print_dose_step(stdout, options_.json, step.shown, step.step);
            if (!protection_->on_dose_step(step)) notices_.dose_step(step.step, step.top);
        }
        hear(protection_->take_events());
    }
}

void Listener::hear(const std::vector<ProtectionEvent>& events) {
    for (const ProtectionEvent& event : events) {
        if (const auto* changed = std::get_if<VolumeChanged>(&event)) {
            print_volume_change(stdout, options_.json, changed->at, changed->change);
        } else {
            say(left_sentence(std::get<VolumeLeft>(event)));
        }
    }
}

// devices.toml read again, when it has changed: the protection and the
// server's paths follow it.
void Listener::follow_settings() {
    auto changed = settings_->changed();
    if (!changed) return;
    const bool was = protection_->protecting();
    protection_->set_settings(*changed, options_.protect);
    filters_->set_settings(*changed);
    server_->set_settings(*changed);
    if (protection_->protecting() != was) {
        say(protection_->protecting() ? protecting_sentence(options_.rs2) : "protection is off: only measuring");
    }
}

// Each second at the audio's own time, so each is printed once, when asked.
void Listener::print_seconds() {
    if (!options_.per_second) return;
    for (; printed_ < session_->seconds().size(); ++printed_) {
        const SecondScore& second = session_->seconds()[printed_];
        print_second(stdout, options_.json, static_cast<StandardSeconds>(std::floor(second.at)), second,
                     dose_->level_at(second.at));
    }
}

// The library's seconds since the last call, each shared among the
// applications while their audio is at hand, and handed on as the day's
// updates take them in: into the day's shares where the update counted them,
// dropped where the day's updates were paused.
void Listener::share_day_seconds() {
    const std::vector<SecondScore>& seconds = session_->seconds();
    for (; weighed_ < seconds.size(); ++weighed_) dose_->day_second(seconds[weighed_].at, seconds[weighed_].score);
    const std::vector<DayPoint>& points = session_->day_points();
    for (; points_seen_ < points.size(); ++points_seen_) {
        const auto taken = static_cast<int64_t>(points[points_seen_].seconds_taken);
        if (taken > folded_) dose_->day_folded(static_cast<std::size_t>(taken - folded_), points[points_seen_].counted);
        folded_ = std::max(folded_, taken);
    }
}

// The day started over: what it had not taken in yet goes with the old one.
void Listener::day_started_over() {
    share_day_seconds();
    dose_->day_started_over();
    folded_ = static_cast<int64_t>(weighed_);
}

// A line a minute, when the clock has entered the next one.
void Listener::print_minute_if_due() {
    const StandardSeconds now = clock_now();
    if (now / 60 == minute_start_ / 60) return;
    const double wall = clock_.now() - minute_clock_;
    MinuteSummary summary = summarize_minute(now, wall, session_->seconds());
    summary.standard = dose_->take_minute(clock_.now(), wall);
    print_minute(stdout, options_.json, summary, day_);
    for (const Limited& l : limiters_.take_minute()) print_limited(stdout, options_.json, now, l);
    share_day_seconds();
    session_->forget_seconds();
    printed_ = 0;
    folded_ -= static_cast<int64_t>(weighed_);  // the seconds still to come, before the next ones
    weighed_ = 0;
    points_seen_ = 0;
    minute_start_ = now;
    minute_clock_ = clock_.now();
}

void Listener::tell_volume_unused() {
    if (!volume_told_) say(kVolumeUnusedWarning);
    volume_told_ = true;
}

int run_live(const LiveOptions& options) {
    Listener listener(options);
    return listener.run();
}

}  // namespace ovra::tool
