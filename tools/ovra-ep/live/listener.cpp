#include "live/listener.h"

#include <signal.h>

#include <cmath>
#include <variant>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "live/kept_day.h"
#include "runs/devices_run.h"
#include "live/live_dose.h"
#include "files/outputs.h"
#include "live/protection.h"
#include "live/settings_watch.h"
#include "stop_signals.h"
#include "day/day.h"
#include "day/day_lock.h"
#include "day/day_request.h"
#include "day/history_file.h"
#include "errors.h"
#include "output/desktop_notice.h"
#include "output/live_report.h"
#include "output/report.h"
#include "time/civil_time.h"
#include "session/clock.h"
#include "session/library_log.h"
#include "session/session.h"
#include "sources/server/sound_server.h"

namespace ovra::tool {

std::string default_dose_path(const std::string& command) {
    const std::string day = default_history_path(command);
    return day.substr(0, day.rfind('/') + 1) + "dose.sqlite";
}

namespace {

// The default history's directory, made when it is not there yet.
void make_default_directory(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    if (ec) throw InputError(path + ": its directory cannot be made (" + ec.message() + ")");
}

// The day's file, its lock and what it holds, checked before anything is
// written (the lock's side file goes again if the run is refused).
struct LiveDay {
    std::string path;
    std::optional<DayLock> lock;  // taken as soon as the day's directory is there
    std::optional<EP_History> saved;
    std::string damaged;  // a damaged default history's fault: kept aside once the run starts
};

bool directory_exists(const std::string& path) {
    const std::filesystem::path dir = std::filesystem::path(real_target(path)).parent_path();
    std::error_code ec;
    return std::filesystem::is_directory(dir.empty() ? "." : dir, ec);
}

// Reads the day under its lock. A damaged --history refuses the run (the
// message says what to do); a damaged default history is noted instead, so
// that the unit started at every login does not fail on it again and again.
void read_live_day(LiveDay& d, const LiveOptions& o) {
    d.damaged.clear();
    try {
        d.saved = load_history(d.path);
    } catch (const DamagedHistory& e) {
        if (!o.history.empty()) throw;
        d.saved.reset();
        d.damaged = e.fault;
    }
}

LiveDay load_live_day(const LiveOptions& o) {
    LiveDay d;
    d.path = o.history.empty() ? default_history_path("listen") : o.history;
    refuse_shared_outputs({{d.path, "--history"}, {o.log, "--log"}, {o.dose_db, "--dose-db"}});
    if (!o.history.empty() || directory_exists(d.path)) {
        check_history_writable(d.path);
        d.lock.emplace(keep_day(d.path, "listen"));
        read_live_day(d, o);
    }
    return d;
}

// After every update: the day saved (a failed save said once and tried again
// at the next update), and a change of level printed and, rising, notified.
class DaySaver {
public:
    DaySaver(const std::string& path, const EP_History& day, bool json)
        : path_(path), day_(day), json_(json), level_(day.state) {}

    void on_update() {
        save();
        if (day_.state == level_) return;
        print_level_change(stdout, json_, standard_now(), level_, day_.state, day_);
        if (day_.state > level_) {
            show_desktop_notice("Sound dose: level " + std::string(level_name(day_.state)),
                                "Today's listening has reached " + std::to_string(day_.percent) + "% of a daily dose.");
        }
        level_ = day_.state;
    }

    // Saves the day now; false (and said) when that fails.
    bool save() {
        try {
            save_history(path_, day_);
            if (save_failed_) say("the history is saved again to " + path_);
            save_failed_ = false;
        } catch (const InputError& e) {
            if (!save_failed_) say(std::string(e.what()) + "; trying again at the next update");
            save_failed_ = true;
        }
        return !save_failed_;
    }

    // The day was started over: its level is the fresh day's, no change to tell.
    void day_replaced() { level_ = day_.state; }

private:
    const std::string& path_;
    const EP_History& day_;
    bool json_;
    int32_t level_;
    bool save_failed_ = false;
};

// A change that `ovra-ep history` asks of the listener keeping the day, made
// here and saved at once, so that no later save undoes it; then answered.
void carry_out(ReceivedRequest& request, Session& session, EP_History& day, DaySaver& saver,
               const std::string& path) {
    std::string done;
    switch (request.change()) {
        case DayChange::pause:
            Ovra_EP_SetPar(&day, 0);
            done = "updates paused";
            break;
        case DayChange::resume:
            Ovra_EP_SetPar(&day, 1);
            done = "updates resumed";
            break;
        case DayChange::reset:
            session.start_day_over();
            saver.day_replaced();
            done = "a fresh day from " + format_local_time(standard_now());
            break;
    }
    if (!saver.save()) done += " (not saved yet: the history cannot be written; tried again at the next update)";
    say(path + ": " + done + ", as `ovra-ep history " + change_name(request.change()) + "` (pid " +
        std::to_string(request.sender()) + ") asked");
    request.answer(done);
}

std::string protecting_words(double rs2) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "protecting: the volume is lowered at 500 %% of the weekly dose and every 100 %% after, and for "
                  "a second above %.0f dBA; each notice offers Undo",
                  rs2);
    return text;
}

// The loop until a stop signal: a second of audio at a time, silence folded
// in, a line a second when asked and one a minute.
void listen_until_stopped(Session& session, SoundServer& server, WallClock& clock, const StopSignals& stop,
                          const LiveOptions& o, const EP_History& day, LiveDose& dose,
                          const std::function<void()>& between) {
    StandardSeconds minute_start = standard_now();
    auto minute_clock = clock.now();
    std::size_t printed = 0;  // of session.seconds()
    while (stop.signal() == 0) {
        session.play(server, 1.0);
        session.tick();
        dose.tick(clock.now());
        between();
        reap_desktop_notices();
        const StandardSeconds now = standard_now();
        if (o.per_second) {
            // Each second at the audio's own time, so each is printed once.
            for (; printed < session.seconds().size(); ++printed) {
                const SecondScore& second = session.seconds()[printed];
                print_second(stdout, o.json, static_cast<StandardSeconds>(std::floor(second.at)), second);
            }
        }
        if (now / 60 != minute_start / 60) {
            const double wall = clock.now() - minute_clock;
            MinuteSummary summary = summarize_minute(now, wall, session.seconds());
            summary.standard = dose.take_minute(clock.now(), wall);
            print_minute(stdout, o.json, summary, day);
            session.forget_seconds();
            printed = 0;
            minute_start = now;
            minute_clock = clock.now();
        }
    }
}

}  // namespace

int run_live(const LiveOptions& o) {
    // Everything that could refuse the run, before anything is written.
    LiveDay loaded = load_live_day(o);
    const std::string& path = loaded.path;
    PathOverrides overrides;
    overrides.device = o.device.device;
    overrides.volume = o.device.volume;
    SettingsWatch settings(default_devices_path());  // before the read, so that no change falls between
    overrides.settings = std::make_shared<const dose::DeviceSettingsFile>(load_device_settings());

    // Said once: before any audio where the earphone is forced, else when a
    // sink turns out to be an earphone.
    bool volume_told = false;
    const auto tell_volume = [&] {
        if (!volume_told) say(kVolumeUnusedWarning);
        volume_told = true;
    };
    if (overrides.volume && overrides.device == EP_DEVICE_EARPHONE) tell_volume();

    // The seven-day dose, taken now where its database is there already (so
    // that a second listener is refused before it says anything), else once
    // the sink is found, so that a refused run makes nothing.
    const std::string dose_path = o.dose_db.empty() ? default_dose_path("listen") : o.dose_db;
    std::optional<LiveDose> dose;
    if (std::filesystem::exists(dose_path)) dose.emplace(dose_path, o.rs2, o.json, local_standard_offset());

    const StopSignals stop;
    ::signal(SIGPIPE, SIG_IGN);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    WallClock clock(&system_seconds, &monotonic_seconds, local_standard_offset());
    // The caps and the protection act through the server once the run is
    // sure to go on.
    Protection::Options po;
    po.protect = o.protect.value_or(overrides.settings->protect().value_or(false));
    po.rs2_dba = o.rs2;
    po.json = o.json;
    po.settings = overrides.settings;
    po.clock = [&clock] { return clock.now(); };
    Protection protection(po);
    SoundServer::Options so;
    so.sink = o.sink;
    so.overrides = overrides;
    so.notice = [&](const link::Event& e) {
        say(link_sentence(e));
        if (const auto* m = std::get_if<link::Metering>(&e); m != nullptr && m->volume_unused) tell_volume();
    };
    so.stop = stop.flag();
    so.clock = [&clock] { return clock.now(); };
    so.sinks = [&protection](const std::vector<SinkFacts>& sinks, uint64_t serial) {
        protection.on_sinks(sinks, serial);
    };
    SoundServer server(so);
    // A named sink that the server lacks ends the run here.
    if (const auto missing = server.open(std::chrono::seconds(5))) throw InputError(no_such_sink_error(*missing));
    const LibraryLog log(o.log);
    if (!loaded.lock) {
        make_default_directory(path);
        check_history_writable(path);
        loaded.lock.emplace(keep_day(path, "listen"));
        read_live_day(loaded, o);
    }
    if (!dose) {
        if (o.dose_db.empty()) make_default_directory(dose_path);
        dose.emplace(dose_path, o.rs2, o.json, local_standard_offset());
    }
    const std::string& target = loaded.lock->target();
    if (!loaded.damaged.empty()) {
        const std::string kept = keep_damaged(target);
        say(path + " is damaged (" + loaded.damaged + "); kept as " + kept + ", and a fresh day starts");
    }

    EP_History day = loaded.saved.value_or(EP_History{});
    const bool over = loaded.saved && day_is_over(from_date_time(day.last_time),
                                                  static_cast<StandardSeconds>(std::floor(clock.now())));
    if (over) {
        say("the day in " + path + " is over: its last update, " + format_local_time(from_date_time(day.last_time)) +
            ", is 24 hours or more ago; a new day starts" +
            (day.enable ? "" : ", its updates paused as the old day's were (ovra-ep history resume " + path + ")"));
    } else if (loaded.saved) {
        say("continuing the day in " + path + ": " + std::to_string(day.percent) + "%, level " +
            level_name(day.state) + (day.enable ? "" : " (updates are paused: ovra-ep history resume " + path + ")"));
    } else if (loaded.damaged.empty()) {
        say("starting a day in " + path);
    }

    DaySaver saver(target, day, o.json);
    Session::Options options;
    options.fresh_day = !loaded.saved || over;
    options.stop = stop.flag();
    options.on_update = [&saver] { saver.on_update(); };
    options.also_meter = [&dose, &server](const Block& piece) { dose->on_piece(piece, server.path()); };
    dose->tell({[&protection](const SinkPath& p, double at, double dba, StandardSeconds shown) {
                    protection.on_second(p, at, dba, shown);
                },
                [&protection](const dose::DoseStepReached& step, const SinkPath& p, StandardSeconds shown,
                              const std::string& summary, const std::string& body) {
                    return protection.on_dose_step(step, p, shown, summary, body);
                }});
    if (po.protect) say(protecting_words(o.rs2));
    protection.start([&server](const std::string& sink, const ChannelVolumes& v) {
        return server.set_sink_volume(sink, v);
    });
    Session session(options, clock, day);
    if (over && loaded.saved->enable == 0) Ovra_EP_SetPar(&day, 0);  // a pause outlasts its day
    if (options.fresh_day) {
        saver.day_replaced();
        save_history(target, day);
    }

    const auto between = [&] {
        if (auto request = next_request(target)) carry_out(*request, session, day, saver, path);
        if (auto changed = settings.changed()) {
            const bool was = protection.protecting();
            protection.set_settings(*changed, o.protect);
            server.set_settings(*changed);
            if (protection.protecting() != was) {
                say(protection.protecting() ? protecting_words(o.rs2) : "protection is off: only measuring");
            }
        }
        protection.tick();
    };
    listen_until_stopped(session, server, clock, stop, o, day, *dose, between);
    between();
    session.finish();
    dose->finish();
    protection.finish();
    save_history(target, day);
    say("stopped; the day (" + std::to_string(day.percent) + "%) is saved in " + path);
    return 0;
}

}  // namespace ovra::tool
