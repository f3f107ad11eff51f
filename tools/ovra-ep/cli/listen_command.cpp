// ovra-ep listen: meters what the computer plays, live, as a phone's audio
// path does: the monitor of the listener's sink through the sound server, one
// session on the wall clock, the day folded every six seconds (in silence
// too) and saved after every update, a line a minute and at every change of
// level, a desktop notice when the level rises. SIGINT or SIGTERM saves and
// ends it.
#include <signal.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "cli/commands.h"
#include "cli/library_log.h"
#include "cli/stop_signals.h"
#include "errors.h"
#include "output/desktop_notice.h"
#include "output/live_report.h"
#include "output/report.h"
#include "session/civil_time.h"
#include "session/clock.h"
#include "session/history_file.h"
#include "session/session.h"
#include "sources/sound_server.h"

namespace ovra::tool {

namespace {

struct ListenArgs {
    std::string sink, history, log;
    std::string device = "auto", volume = "auto";
    bool json = false;
    bool per_second = false;
};

PathOverrides overrides_of(const ListenArgs& a) {
    PathOverrides o;
    if (a.device == "earphone") o.device = EP_DEVICE_EARPHONE;
    if (a.device == "bt") o.device = EP_DEVICE_BT_HEADSET;
    if (a.volume != "auto") o.volume = std::stoi(a.volume);
    return o;
}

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

// A time on the listener's clock (local standard time) as people read it:
// the second it falls in, in local time.
CivilSeconds local_time_of(double clock_seconds) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return static_cast<CivilSeconds>(std::floor(clock_seconds)) + local.tm_gmtoff - local_standard_offset();
}

int run_listen(const ListenArgs& a) {
    // Everything that could refuse the run, before anything is written.
    const std::string path = a.history.empty() ? default_history_path("listen") : a.history;
    const std::optional<EP_History> saved = load_history(path);
    if (saved || !a.history.empty()) check_history_writable(path);
    const PathOverrides overrides = overrides_of(a);
    // Said once, before any audio where the earphone is forced, else when a
    // sink turns out to be an earphone.
    bool volume_told = false;
    const auto tell_volume = [&] {
        if (!volume_told) say(kVolumeUnusedWarning);
        volume_told = true;
    };
    if (overrides.volume && overrides.device == EP_DEVICE_EARPHONE) tell_volume();

    const StopSignals stop;
    ::signal(SIGPIPE, SIG_IGN);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    WallClock clock(&system_seconds, local_standard_offset());
    SoundServer::Options so;
    so.sink = a.sink;
    so.overrides = overrides;
    so.notice = [&](const link::Event& e) {
        say(link_sentence(e));
        if (const auto* m = std::get_if<link::Metering>(&e); m != nullptr && m->volume_unused) tell_volume();
    };
    so.stop = stop.flag();
    so.clock = [&clock] { return clock.now(); };
    SoundServer server(so);
    // A named sink that the server lacks ends the run here.
    if (const auto missing = server.open(std::chrono::seconds(5))) throw InputError(no_such_sink_error(*missing));
    const LibraryLog log(a.log);
    if (!saved && a.history.empty()) {
        make_default_directory(path);
        check_history_writable(path);
    }

    EP_History day = saved.value_or(EP_History{});
    if (saved) {
        say("continuing the day in " + path + ": " + std::to_string(day.percent) + "%, level " +
            level_name(day.state) + (day.enable ? "" : " (updates are paused: ovra-ep history resume " + path + ")"));
    } else {
        say("starting a day in " + path);
    }

    int32_t level = day.state;
    bool save_failed = false;
    Session::Options options;
    options.fresh_day = !saved;
    options.log = log.file();
    options.stop = stop.flag();
    options.on_update = [&] {
        try {
            save_history(path, day);
            if (save_failed) say("the history is saved again to " + path);
            save_failed = false;
        } catch (const InputError& e) {
            if (!save_failed) say(std::string(e.what()) + "; trying again at the next update");
            save_failed = true;
        }
        if (day.state != level) {
            print_level_change(stdout, a.json, civil_now(), level, day.state, day);
            if (day.state > level) {
                show_desktop_notice("Sound dose: level " + std::string(level_name(day.state)),
                                    "Today's listening has reached " + std::to_string(day.percent) +
                                        "% of a daily dose.");
            }
            level = day.state;
        }
    };
    Session session(options, clock, day);
    if (!saved) save_history(path, day);

    CivilSeconds minute_start = civil_now();
    auto minute_clock = clock.now();
    std::size_t printed = 0;  // of session.seconds()
    while (stop.signal() == 0) {
        session.play(server, 1.0);
        session.tick();
        reap_desktop_notices();
        const CivilSeconds now = civil_now();
        if (a.per_second) {
            for (; printed < session.seconds().size(); ++printed) {
                const SecondScore& second = session.seconds()[printed];
                print_second(stdout, a.json, local_time_of(second.at), second);
            }
        }
        if (now / 60 != minute_start / 60) {
            const double wall = clock.now() - minute_clock;
            print_minute(stdout, a.json, summarize_minute(now, wall, session.seconds()), day);
            session.forget_seconds();
            printed = 0;
            minute_start = now;
            minute_clock = clock.now();
        }
    }
    session.finish();
    save_history(path, day);
    say("stopped; the day (" + std::to_string(day.percent) + "%) is saved in " + path);
    return 0;
}

}  // namespace

Command add_listen_command(CLI::App& app) {
    auto args = std::make_shared<ListenArgs>();
    auto* cmd = app.add_subcommand("listen", "Meter what this computer plays, live, all day, through its sound "
                                             "server (PulseAudio or PipeWire)");
    cmd->add_option("--sink", args->sink, "Meter this sink (default: the default sink, followed when it changes)");
    cmd->add_option("--history", args->history,
                    "Keep the day in this file (default: $XDG_STATE_HOME/ovra-ep/history.bin)");
    cmd->add_option("--device", args->device,
                    "auto (a Bluetooth sink is a headset, any other an earphone), earphone or bt")
        ->check(CLI::IsMember({"auto", "earphone", "bt"}))
        ->capture_default_str();
    cmd->add_option("--volume", args->volume,
                    "Bluetooth volume step: auto (the sink's volume, 100 % = 15) or 0..15")
        ->check(CLI::IsMember({"auto"}) | CLI::Range(0, 15))
        ->capture_default_str();
    cmd->add_flag("--per-second", args->per_second, "Print a line a second too: weighted level in dBFS, score");
    cmd->add_flag("--json", args->json, "Print one JSON object a line instead of text");
    cmd->add_option("--log", args->log, "Write the library's own log lines to this file");
    return {cmd, [args] { return run_listen(*args); }};
}

}  // namespace ovra::tool
