#include "app/live_run.h"

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "app/outputs.h"
#include "app/stop_signals.h"
#include "day/day.h"
#include "day/history_file.h"
#include "errors.h"
#include "output/desktop_notice.h"
#include "output/live_report.h"
#include "session/civil_time.h"
#include "session/clock.h"
#include "session/library_log.h"
#include "session/session.h"
#include "sources/sound_server.h"

namespace ovra::tool {

namespace {

void say(const std::string& text) {
    std::fprintf(stderr, "ovra-ep: %s\n", text.c_str());
    std::fflush(stderr);
}

// The default history's directory, made when it is not there yet.
void make_default_directory(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    if (ec) throw InputError(path + ": its directory cannot be made (" + ec.message() + ")");
}

// The day's file and what it holds, checked before anything is written.
struct LiveDay {
    std::string path;
    std::optional<EP_History> saved;
};

LiveDay load_live_day(const LiveOptions& o) {
    LiveDay d;
    d.path = o.history.empty() ? default_history_path("listen") : o.history;
    refuse_shared_outputs({{d.path, "--history"}, {o.log, "--log"}});
    d.saved = load_history(d.path);
    if (d.saved || !o.history.empty()) check_history_writable(d.path);
    return d;
}

// After every update: the day saved (a failed save said once and tried again
// at the next update), and a change of level printed and, rising, notified.
class DayKeeper {
public:
    DayKeeper(const std::string& path, const EP_History& day, bool json)
        : path_(path), day_(day), json_(json), level_(day.state) {}

    void on_update() {
        try {
            save_history(path_, day_);
            if (save_failed_) say("the history is saved again to " + path_);
            save_failed_ = false;
        } catch (const InputError& e) {
            if (!save_failed_) say(std::string(e.what()) + "; trying again at the next update");
            save_failed_ = true;
        }
        if (day_.state == level_) return;
        print_level_change(stdout, json_, standard_now(), level_, day_.state, day_);
        if (day_.state > level_) {
            show_desktop_notice("Sound dose: level " + std::string(level_name(day_.state)),
                                "Today's listening has reached " + std::to_string(day_.percent) + "% of a daily dose.");
        }
        level_ = day_.state;
    }

private:
    const std::string& path_;
    const EP_History& day_;
    bool json_;
    int32_t level_;
    bool save_failed_ = false;
};

// The loop until a stop signal: a second of audio at a time, silence folded
// in, a line a second when asked and one a minute.
void listen_until_stopped(Session& session, SoundServer& server, WallClock& clock, const StopSignals& stop,
                          const LiveOptions& o, const EP_History& day) {
    StandardSeconds minute_start = standard_now();
    auto minute_clock = clock.now();
    std::size_t printed = 0;  // of session.seconds()
    while (stop.signal() == 0) {
        session.play(server, 1.0);
        session.tick();
        const StandardSeconds now = standard_now();
        if (o.per_second) {
            for (; printed < session.seconds().size(); ++printed) {
                print_second(stdout, o.json, now, session.seconds()[printed]);
            }
        }
        if (now / 60 != minute_start / 60) {
            const double wall = clock.now() - minute_clock;
            print_minute(stdout, o.json, summarize_minute(now, wall, session.seconds()), day);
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
    const LiveDay loaded = load_live_day(o);
    const std::string& path = loaded.path;
    PathOverrides overrides;
    overrides.device = o.device.device;
    overrides.volume = o.device.volume;

    const StopSignals stop;
    ::signal(SIGPIPE, SIG_IGN);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    SoundServer::Options so;
    so.sink = o.sink;
    so.overrides = overrides;
    so.notice = say;
    so.stop = stop.flag();
    SoundServer server(so);
    server.open(std::chrono::seconds(5));  // a named sink the server lacks ends the run here
    const LibraryLog log(o.log);
    if (!loaded.saved && o.history.empty()) {
        make_default_directory(path);
        check_history_writable(path);
    }

    EP_History day = loaded.saved.value_or(EP_History{});
    if (loaded.saved) {
        say("continuing the day in " + path + ": " + std::to_string(day.percent) + "%, level " +
            level_name(day.state) + (day.enable ? "" : " (updates are paused: ovra-ep history resume " + path + ")"));
    } else {
        say("starting a day in " + path);
    }

    WallClock clock(&system_seconds, local_standard_offset());
    DayKeeper keeper(path, day, o.json);
    Session::Options options;
    options.fresh_day = !loaded.saved;
    options.stop = stop.flag();
    options.on_update = [&keeper] { keeper.on_update(); };
    Session session(options, clock, day);
    if (!loaded.saved) save_history(path, day);

    listen_until_stopped(session, server, clock, stop, o, day);
    session.finish();
    save_history(path, day);
    say("stopped; the day (" + std::to_string(day.percent) + "%) is saved in " + path);
    return 0;
}

}  // namespace ovra::tool
