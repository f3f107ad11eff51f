// ovra-ep listen against real sound servers, PulseAudio and PipeWire: what it
// meters from a sink's monitor is what `ovra-ep meter` gives for the file
// played into the sink, as the listener hears it; the day goes on in silence,
// across restarts, a kill -9 and a server that dies and comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <map>
#include <set>
#include <sstream>

#include "listen_fixture.h"
#include "live_server.h"
#include "local_zone.h"
#include "ovra_dose/dose_store.h"
#include "ovra_dose/level.h"
#include "ovra_dose/weighted_meter.h"
#include "ovra_ep.h"
#include "time/date_time.h"
#include "tool_fixture.h"

namespace {

using live_test::Kind;
using live_test::LiveServer;
using live_test::Listen;
using live_test::count;
using live_test::json_lines;
using live_test::time_of;
using live_test::utc_now;
using live_test::write_square;
using live_test::children_of;
using live_test::last_update;
using live_test::energy_of;
using namespace std::chrono_literals;
using tool_test::read_history;

std::size_t step_of(float score) {
    for (std::size_t k = 0; k < std::size(m_Ear_risk_score); ++k) {
        if (m_Ear_risk_score[k] == score) return k;
    }
    return 99;
}


// The "second" lines a listener printed.
std::vector<nlohmann::json> second_lines(const std::string& out) {
    std::vector<nlohmann::json> seconds;
    for (const auto& line : json_lines(out)) {
        if (line["event"] == "second") seconds.push_back(line);
    }
    return seconds;
}

// Each second is stamped once, and where the audio played without a break
// (from the first loud second to the last) one after the other.
void expect_each_second_once(const std::vector<nlohmann::json>& seconds, const std::string& what) {
    std::size_t first = seconds.size(), last = 0;
    for (std::size_t i = 0; i < seconds.size(); ++i) {
        if (seconds[i]["score"].get<float>() > 0) {
            first = std::min(first, i);
            last = i;
        }
        if (i == 0) continue;
        const int64_t step = time_of(seconds[i]) - time_of(seconds[i - 1]);
        EXPECT_GT(step, 0) << what << ": " << seconds[i]["time"] << " stamped twice";
        if (i > first && i <= last) {
            EXPECT_EQ(step, 1) << what << ": a second skipped before " << seconds[i]["time"];
        }
    }
    EXPECT_LT(first, seconds.size()) << what << ": nothing loud";
}


// Each second of the file has a second live within one score step of it,
// bar the one that the monitor's windows may split; beyond as many seconds as
// the file has, none is louder than the file's quietest.
void expect_same_seconds(const std::vector<float>& live, const std::vector<float>& file, const std::string& what) {
    std::vector<std::size_t> a, b;
    for (float s : live) a.push_back(step_of(s));
    for (float s : file) b.push_back(step_of(s));
    std::sort(a.rbegin(), a.rend());
    std::sort(b.rbegin(), b.rend());
    ASSERT_GE(a.size(), b.size()) << what;
    for (std::size_t i = 0; i + 1 < b.size(); ++i) {
        EXPECT_LE(a[i], b[i] + 1) << what << ": second " << i;
        EXPECT_GE(a[i] + 1, b[i]) << what << ": second " << i;
    }
    if (a.size() > b.size()) {
        EXPECT_LE(a[b.size()], b.back()) << what << ": more loud seconds than the file has";
    }
}

TEST_P(Listen, MetersWhatTheListenerHears) {
    const bool pipewire = GetParam() == Kind::pipewire;
    // Full volume, half volume, a Bluetooth headset at half volume, and on
    // PipeWire a sink whose monitor ignores its volume.
    // The earphone is given a --volume, which it does not use.
    struct Case {
        std::string sink, properties;
        std::vector<std::string> meter_args;  // what ovra-ep meter is told of the same file
        bool quiet;                           // metered from the file as the half volume leaves it
        std::vector<std::string> listen_args = {};
    };
    std::vector<Case> cases = {
        {"plain", "", {}, false, {"--volume", "3"}},
        {"half", "", {}, true},
        {"headset", "device.bus=bluetooth", {"--device", "bt", "--volume", "8"}, false},
    };
    if (pipewire) cases.push_back({"novolume", "monitor.channel-volumes=false", {}, true});

    write_square(at("loud.wav"), 0.98, 5);
    write_square(at("quiet.wav"), 0.98 * 0.125, 5);  // 50 % on the servers' cubic scale
    for (const Case& c : cases) {
        server_->add_sink(c.sink, c.properties);
        if (c.sink != "plain") server_->set_volume(c.sink, "50%");
    }
    ASSERT_FALSE(HasFatalFailure());
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--sink", c.sink, "--history", c.sink + ".bin", "--dose-db",
                                         c.sink + ".sqlite", "--json", "--per-second"};
        args.insert(args.end(), c.listen_args.begin(), c.listen_args.end());
        listen(c.sink, args);
    }
    for (std::size_t i = 0; i < cases.size(); ++i) wait_for_notice(listeners_[i], "metering " + cases[i].sink);
    EXPECT_NE(count(listeners_[2].stderr_text(), "Bluetooth headset at volume step 8"), 0u);
    ASSERT_FALSE(HasFatalFailure());

    std::vector<pid_t> players;
    for (const Case& c : cases) {
        players.push_back(live_test::spawn({"paplay", "--device=" + c.sink, at("loud.wav").string()},
                                           at(c.sink + ".paplay")));
    }
    for (pid_t p : players) EXPECT_EQ(live_test::wait_for(p, 20s), 0);
    // A fold two seconds after the play ended: what the server still had on
    // its way (PipeWire's monitor lags) is in before the listener stops.
    const int64_t played = utc_now() + 2;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        wait_for_update(at(cases[i].sink + ".bin"), played);
        EXPECT_EQ(end(listeners_[i]), 0) << listeners_[i].stderr_text();
    }

    const Reference loud = meter(at("loud.wav"));
    ASSERT_GE(loud.percent, 2);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const Reference ref = meter(at(c.quiet ? "quiet.wav" : "loud.wav"), c.meter_args);
        std::vector<float> live;
        double loudest_dba = -INFINITY;
        const auto seconds = second_lines(listeners_[i].stdout_text());
        for (const auto& line : seconds) {
            live.push_back(line["score"].get<float>());
            if (!line["dba"].is_null()) loudest_dba = std::max(loudest_dba, line["dba"].get<double>());
        }
        // The standard's level beside each second, as meter gives it (a
        // headset's volume step is the library's table in meter, the
        // server's curve live: not the same gain).
        if (c.meter_args.empty()) {
            EXPECT_NEAR(loudest_dba, ref.loudest_dba, 0.5) << c.sink;
        }
        EXPECT_TRUE(std::isfinite(loudest_dba)) << c.sink;
        expect_same_seconds(live, ref.scores, c.sink);
        expect_each_second_once(seconds, c.sink);
        const EP_History day = read_history(at(c.sink + ".bin"));
        EXPECT_NEAR(day.percent, ref.percent, 1) << c.sink;
        if (c.quiet) {
            EXPECT_LT(ref.scores.front(), loud.scores.front()) << "the volume must matter";
        }
    }
    // The earphone's unused --volume is warned of as meter warns of it.
    const auto warned = run({"meter", "--volume", "3", at("loud.wav").string()});
    const std::string warning = warned.err.substr(0, warned.err.find('\n') + 1);
    ASSERT_NE(warning.find("--volume"), std::string::npos) << warned.err;
    EXPECT_EQ(count(listeners_[0].stderr_text(), warning), 1u) << listeners_[0].stderr_text();
    for (std::size_t i = 1; i < cases.size(); ++i) {
        EXPECT_EQ(count(listeners_[i].stderr_text(), "--volume"), 0u) << listeners_[i].stderr_text();
    }
}

TEST_P(Listen, ASwitchOfTheDefaultSinkLosesNoSecond) {
    server_->add_sink("a");
    server_->add_sink("b");
    server_->set_default("a");
    write_square(at("tone.wav"), 0.85, 12);
    ASSERT_FALSE(HasFatalFailure());
    Listener& l = listen("live", {"--history", "day.bin", "--json", "--per-second"});
    wait_for_notice(l, "metering a");
    ASSERT_FALSE(HasFatalFailure());

    // Played into the default sink: the server moves it along at each switch.
    const pid_t player = live_test::spawn({"paplay", at("tone.wav").string()}, at("paplay.log"));
    std::this_thread::sleep_for(3500ms);
    server_->set_default("b");
    wait_for_notice(l, "metering b");
    std::this_thread::sleep_for(3500ms);
    server_->set_default("a");
    wait_for_notice(l, "metering a", 2);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(live_test::wait_for(player, 20s), 0) << tool_test::read_file(at("paplay.log"));
    wait_for_update(at("day.bin"), utc_now() + 1);
    EXPECT_EQ(end(l), 0) << l.stderr_text();

    const Reference ref = meter(at("tone.wav"));
    const auto seconds = second_lines(l.stdout_text());
    std::vector<float> live;
    for (const auto& line : seconds) live.push_back(line["score"].get<float>());
    expect_same_seconds(live, ref.scores, "across two switches");
    // The seconds of tone metered live, each second's energy against the
    // file's: all of them, within one second.
    double tone_seconds = 0;
    for (const auto& line : seconds) tone_seconds += energy_of(line) / ref.energy.front();
    EXPECT_NEAR(tone_seconds, static_cast<double>(ref.energy.size()), 1.0) << l.stdout_text();
    expect_each_second_once(seconds, "across two switches");
}

TEST_P(Listen, TheDayGoesOnInSilenceAcrossRestartsAndAKill) {
    server_->add_sink("plain");
    server_->add_sink("other");
    server_->set_default("plain");
    write_square(at("loud.wav"), 0.98, 2);
    ASSERT_FALSE(HasFatalFailure());
    const fs::path history = at("server/state/ovra-ep/history.bin");  // the default, under XDG_STATE_HOME

    Listener& first = listen("first", {});
    wait_for_notice(first, "metering plain");
    ASSERT_FALSE(HasFatalFailure());
    server_->play(at("loud.wav"), "plain");
    EP_History before = wait_for_update(history, utc_now());
    ASSERT_GT(before.energy_score, 0);
    // Nothing plays: the next six-second step is folded all the same.
    const int64_t silent_from = last_update(before) + 6;
    before = wait_for_update(history, silent_from);

    // The default sink changes: followed.
    server_->set_default("other");
    wait_for_notice(first, "metering other");

    const int64_t killed = utc_now();
    end(first, SIGKILL);
    EXPECT_EQ(fs::file_size(history), sizeof(EP_History));
    const EP_History at_kill = read_history(history);
    EXPECT_GE(last_update(at_kill), killed / 6 * 6 - 6) << "more than one step lost";
    EXPECT_EQ(run({"status", "--history", history.string()}).code, 0);
    // No temporary left behind; the day's lock file stays, held by nobody
    // (the next listener takes it). (The seven-day dose is kept beside it.)
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(history.parent_path())) {
        if (e.path().filename().string().rfind("dose.sqlite", 0) != 0) files.push_back(e.path().filename());
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"history.bin", "history.bin.lock"}));

    Listener& second = listen("second", {});
    wait_for_notice(second, "continuing the day");
    const EP_History after = wait_for_update(history, last_update(at_kill) + 6);
    EXPECT_EQ(end(second), 0);
    EXPECT_GE(after.energy_score, at_kill.energy_score) << "the day started over";
    EXPECT_FALSE(fs::exists(history.string() + ".lock")) << "a listener that ended left its lock file";
    EXPECT_FALSE(fs::exists(history.parent_path() / "dose.sqlite-owner")) << "nor the seven-day dose's";
}

TEST_P(Listen, OutlivesTheSinkAndTheServer) {
    server_->add_sink("plain");
    write_square(at("loud.wav"), 0.98, 2);
    ASSERT_FALSE(HasFatalFailure());
    Listener& l = listen("live", {"--sink", "plain", "--history", "day.bin"});
    wait_for_notice(l, "metering plain");
    ASSERT_FALSE(HasFatalFailure());

    // The named sink goes and comes back: waited for, metered again.
    server_->remove_sink("plain");
    wait_for_notice(l, "sink plain is gone");
    server_->add_sink("plain");
    wait_for_notice(l, "metering plain", 2);
    ASSERT_FALSE(HasFatalFailure());

    server_->kill_hard();
    wait_for_notice(l, "the sound server went away: ");  // and the server's reason
    // The time without a server is silence, folded as ever.
    const EP_History away = wait_for_update(at("day.bin"), utc_now() + 6);
    EXPECT_EQ(away.energy_score, 0);

    server_->start();
    server_->add_sink("plain");
    ASSERT_FALSE(HasFatalFailure());
    wait_for_notice(l, "the sound server is back");
    wait_for_notice(l, "metering plain", 3);
    ASSERT_FALSE(HasFatalFailure());
    server_->play(at("loud.wav"), "plain");
    const EP_History back = wait_for_update(at("day.bin"), utc_now());
    EXPECT_EQ(end(l), 0);
    EXPECT_GT(back.energy_score, 0) << "nothing metered after the server came back";
    EXPECT_EQ(count(l.stderr_text(), "went away"), 1u) << l.stderr_text();
}

// A day just under the 50 % where the level rises, its last update now.
EP_History nearly_half_a_dose() {
    EP_History day{};
    Ovra_EP_Reset(&day);
    const int64_t now = utc_now() / 6 * 6;
    for (const auto& [t, score] : {std::pair{now - 6, 0.0f}, {now, 0.495f * 3600.0f}}) {
        const EP_DateTime when = ovra::tool::to_date_time(t);
        Ovra_EP_Hearing_History_update(score, &when, &day);
    }
    return day;
}

TEST_P(Listen, TellsOfALevelThatRises) {
    server_->add_sink("plain");
    write_square(at("loud.wav"), 0.98, 3);
    ASSERT_FALSE(HasFatalFailure());
    const EP_History start = nearly_half_a_dose();
    ASSERT_EQ(start.percent, 49);
    ASSERT_EQ(start.state, EP_LEVEL_LOW);
    tool_test::write_file(at("day.bin"), std::string(reinterpret_cast<const char*>(&start), sizeof start));
    // A notification service shows the notice (dunst, on a virtual display).
    start_notification_service();
    ASSERT_FALSE(HasFatalFailure());
    Listener& l = listen("live", {"--sink", "plain", "--history", "day.bin", "--json"});
    wait_for_notice(l, "metering plain");
    ASSERT_FALSE(HasFatalFailure());
    server_->play(at("loud.wav"), "plain");
    const EP_History after = wait_for_update(at("day.bin"), utc_now());
    server_->wait_until([&] { return count(tool_test::read_file(at("notices.log")), "Sound dose: level mid") > 0; },
                        "the notice (dunst printed: " + tool_test::read_file(at("notices.log")) + ")");
    // The notice's child is reaped once it ends, not left a zombie.
    server_->wait_until([&] { return count(l.stdout_text(), "\"level\"") > 0; }, "the level line");
    server_->wait_until([&] { return children_of(l.pid).empty(); },
                        "the notice's child reaped (the listener's children: " + children_of(l.pid) + ")", 5s);
    EXPECT_EQ(end(l), 0) << l.stderr_text();
    EXPECT_EQ(after.state, EP_LEVEL_MID);
    std::vector<nlohmann::json> changes;
    for (const auto& line : json_lines(l.stdout_text())) {
        if (line["event"] == "level") changes.push_back(line);
    }
    ASSERT_EQ(changes.size(), 1u) << l.stdout_text();
    EXPECT_EQ(changes[0]["from"], "low");
    EXPECT_EQ(changes[0]["to"], "mid");
}

TEST_P(Listen, RefusesWhatItCannotMeter) {
    server_->add_sink("plain");
    ASSERT_FALSE(HasFatalFailure());
    const auto missing = run({"listen", "--sink", "nosuch"});
    EXPECT_EQ(missing.code, 2);
    EXPECT_NE(missing.err.find("--sink nosuch"), std::string::npos) << missing.err;
    EXPECT_EQ(count(missing.err, "\n"), 1u) << "more than the error: " << missing.err;
    EXPECT_FALSE(fs::exists(at("server/state/ovra-ep"))) << "written before the sink was found";

    tool_test::write_file(at("damaged.bin"), std::string(sizeof(EP_History), '\x7f'));
    const auto damaged = run({"listen", "--history", "damaged.bin"});
    EXPECT_EQ(damaged.code, 2);
    EXPECT_NE(damaged.err.find("damaged.bin"), std::string::npos) << damaged.err;
    EXPECT_EQ(tool_test::read_file(at("damaged.bin")), std::string(sizeof(EP_History), '\x7f'));

    // A server that is not there: said with its reason; the listener goes on.
    ::setenv("PULSE_SERVER", ("unix:" + at("no-server").string()).c_str(), 1);
    Listener& away = listen("away", {"--history", "away.bin"});
    ::unsetenv("PULSE_SERVER");
    wait_for_notice(away, "cannot reach the sound server: Connection refused; the day goes on as silence");
    EXPECT_EQ(end(away), 0) << away.stderr_text();

    for (const std::vector<std::string>& bad : {std::vector<std::string>{"listen", "--volume", "16"},
                                               {"listen", "--device", "speaker"}}) {
        const auto r = run(bad);
        EXPECT_EQ(r.code, 2) << bad[2];
        EXPECT_FALSE(r.err.empty());
    }
}

// A zone whose clocks are on summer time now (Berlin's or Sydney's: one of
// them always is): its name, its offset now and its standard offset.
struct SummerZone {
    std::string name;
    int64_t offset = 0, standard = 0;
};
SummerZone zone_on_summer_time() {
    for (const char* name : {"Europe/Berlin", "Australia/Sydney"}) {
        const tool_test::LocalZone zone(name);
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        if (local.tm_isdst > 0) return {name, local.tm_gmtoff, -static_cast<int64_t>(timezone)};
    }
    return {};
}

// "2026-12-31T22:16:00+11:00" as seconds since the epoch, UTC.
int64_t instant_of(const std::string& text) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, oh = 0, om = 0;
    char sign = 0;
    EXPECT_EQ(std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d%c%d:%d", &y, &mo, &d, &h, &mi, &s, &sign, &oh, &om), 9)
        << text;
    const int64_t wall = ovra::tool::from_date_time(EP_DateTime{static_cast<int16_t>(y), static_cast<int16_t>(mo - 1),
                                                                static_cast<int16_t>(d), static_cast<int16_t>(h),
                                                                static_cast<int16_t>(mi), static_cast<int16_t>(s)});
    return wall - (sign == '-' ? -1 : 1) * (oh * 3600 + om * 60);
}

// meter, then listen, then meter again, each started at the wall clock's time
// in a zone on summer time: the day goes on, on one clock, with no gap and no
// hour in the future, and listen's lines carry the offset of the wall clock.
TEST_P(Listen, ADayGoesOnBetweenMeterAndListenOnSummerTime) {
    const SummerZone summer = zone_on_summer_time();
    ASSERT_FALSE(summer.name.empty());
    ASSERT_NE(summer.offset, summer.standard);
    zone = summer.name;
    server_->add_sink("plain");
    write_square(at("loud.wav"), 0.98, 6);
    ASSERT_FALSE(HasFatalFailure());
    // The wall clock as a person reads it, without an offset.
    const auto wall_clock = [&](int64_t utc) {
        const EP_DateTime t = ovra::tool::to_date_time(utc + summer.offset);
        char text[64];
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month + 1, t.day, t.hour, t.minute,
                      t.second);
        return std::string(text);
    };
    const auto standard_now = [&] { return utc_now() + summer.standard; };

    // Six seconds from twelve seconds ago: the last update six seconds ago, give or take a step.
    const std::string start = wall_clock(utc_now() - 12);
    ASSERT_EQ(run({"meter", at("loud.wav").string(), "--start", start, "--history", "day.bin"}).code, 0);
    const EP_History metered = read_history(at("day.bin"));
    EXPECT_NEAR(static_cast<double>(last_update(metered)), static_cast<double>(standard_now() - 6), 7.0);

    Listener& l = listen("l", {"--history", "day.bin", "--json", "--per-second"});
    wait_for_notice(l, "continuing the day");
    wait_for_notice(l, "metering plain");
    ASSERT_FALSE(HasFatalFailure());
    server_->play(at("loud.wav"), "plain");
    const EP_History live = wait_for_update(at("day.bin"), std::max(standard_now(), last_update(metered) + 6));
    EXPECT_EQ(end(l), 0);
    EXPECT_GT(live.energy_score, metered.energy_score) << "the day started over, or the audio went nowhere";
    EXPECT_NEAR(static_cast<double>(last_update(live)), static_cast<double>(standard_now()), 7.0);
    char offset[8];
    std::snprintf(offset, sizeof offset, "%+03d:%02d", static_cast<int>(summer.offset / 3600),
                  static_cast<int>(summer.offset / 60 % 60));
    std::size_t seconds = 0;
    for (const auto& line : json_lines(l.stdout_text())) {
        if (line["event"] != "second") continue;
        const std::string time = line["time"];
        EXPECT_EQ(time.substr(19), offset) << time;
        EXPECT_NEAR(static_cast<double>(instant_of(time)), static_cast<double>(utc_now()), 30.0) << time;
        ++seconds;
    }
    EXPECT_GE(seconds, 5u) << l.stdout_text();

    // And back to meter, from the wall clock's now: the day goes on from where
    // listen left it, seconds later, not an hour.
    const auto doc = nlohmann::json::parse(
        run({"meter", at("loud.wav").string(), "--start", wall_clock(utc_now() + 2), "--history", "day.bin", "--json"})
            .out);
    const EP_History after = read_history(at("day.bin"));
    EXPECT_GT(after.energy_score, live.energy_score);
    EXPECT_GT(last_update(after), last_update(live));
    EXPECT_LE(last_update(after) - last_update(live), 20);
    EXPECT_EQ(instant_of(doc["day"]["last_time"]), last_update(after) - summer.standard);
}

// The saves of the day at `path`, `n` of them: each save is a new file
// renamed over the old one (while the day is paused its last update stays).
void wait_for_saves(const LiveServer& server, const fs::path& path, int n) {
    auto inode = tool_test::inode_of(path);
    int seen = 0;
    server.wait_until(
        [&] {
            const auto now = tool_test::inode_of(path);
            if (now != inode) {
                inode = now;
                ++seen;
            }
            return seen >= n;
        },
        std::to_string(n) + " saves of " + path.string(), 20s);
}

// One writer a day: a second listener and a meter are refused, naming the
// listener; pause, resume and reset are made by the listener itself, and
// stay across its later saves (the day's parts by application with them);
// nothing metered is lost.
TEST_P(Listen, KeepsItsDayAloneAndMakesTheChangesAskedOfIt) {
    server_->add_sink("plain");
    write_square(at("loud.wav"), 0.98, 2);
    ASSERT_FALSE(HasFatalFailure());
    fs::create_symlink("day.bin", at("link.bin"));
    Listener& l = listen("live", {"--sink", "plain", "--history", "day.bin"});
    wait_for_notice(l, "metering plain");
    ASSERT_FALSE(HasFatalFailure());
    const std::string pid = std::to_string(l.pid);
    const std::string keeper = "the day is kept by ovra-ep listen (pid " + pid + ")";

    for (const auto& [args, what] : {std::pair<std::vector<std::string>, std::string>{
                                         {"listen", "--sink", "plain", "--history", "day.bin"},
                                         "that listener meters it already: stop it first (kill " + pid + ")"},
                                     {{"listen", "--sink", "plain", "--history", "link.bin"}, "meters it already"},
                                     {{"meter", "loud.wav", "--history", "day.bin"},
                                      "run `ovra-ep meter` without --history, or stop the listener first"}}) {
        const auto r = run(args);
        EXPECT_EQ(r.code, 2) << args[0];
        EXPECT_NE(r.err.find(keeper), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(what), std::string::npos) << r.err;
    }

    server_->play(at("loud.wav"), "plain");
    const EP_History metered = wait_for_update(at("day.bin"), utc_now());
    ASSERT_GT(metered.energy_score, 0);

    const auto paused = run({"history", "pause", "day.bin"});
    EXPECT_EQ(paused.code, 0) << paused.err;
    EXPECT_EQ(paused.out, "day.bin: updates paused by ovra-ep listen (pid " + pid + "), which keeps the day\n");
    const EP_History at_pause = read_history(at("day.bin"));  // saved before the answer
    EXPECT_EQ(at_pause.enable, 0);
    EXPECT_GE(at_pause.energy_score, metered.energy_score);
    server_->play(at("loud.wav"), "plain");  // paused: adds nothing
    wait_for_saves(*server_, at("day.bin"), 2);
    EP_History day = read_history(at("day.bin"));
    EXPECT_EQ(day.enable, 0) << "a later save undid the pause";
    EXPECT_EQ(day.energy_score, at_pause.energy_score);
    // The day's parts by application, in dose units (a score of 1 a second
    // for an hour is 2^31): what the day took, and none of the paused play.
    const auto shared_units = [&] {
        double score = 0;
        for (const auto& a : ovra::dose::DoseReader(at("dose.sqlite")).day_apps(INT64_MIN, INT64_MAX)) score += a.score;
        return score / 3600.0 * 2147483648.0;
    };
    EXPECT_NEAR(shared_units() / static_cast<double>(day.energy_score), 1.0, 0.05);

    const auto resumed = run({"history", "resume", "day.bin"});
    EXPECT_EQ(resumed.code, 0) << resumed.err;
    EXPECT_EQ(resumed.out, "day.bin: updates resumed by ovra-ep listen (pid " + pid + "), which keeps the day\n");
    server_->play(at("loud.wav"), "plain");
    day = wait_for_update(at("day.bin"), utc_now());
    EXPECT_EQ(day.enable, 1);
    EXPECT_GT(day.energy_score, at_pause.energy_score) << "the day before the pause, or after it, was lost";

    const auto reset = run({"history", "reset", "link.bin"});
    EXPECT_EQ(reset.code, 0) << reset.err;
    EXPECT_EQ(reset.out.rfind("link.bin: a fresh day from ", 0), 0u) << reset.out;
    wait_for_saves(*server_, at("day.bin"), 2);
    day = read_history(at("day.bin"));
    EXPECT_EQ(day.energy_score, 0) << "a later save undid the reset";
    EXPECT_EQ(day.enable, 1);
    EXPECT_EQ(shared_units(), 0.0) << "the old day's parts stayed";
    const auto at_reset = run({"history", "reset", "day.bin", "--at", "2026-01-01T00:00"});
    EXPECT_EQ(at_reset.code, 2);
    EXPECT_NE(at_reset.err.find("which starts the fresh day at its own clock's time"), std::string::npos)
        << at_reset.err;

    EXPECT_EQ(end(l), 0);
    EXPECT_EQ(read_history(at("day.bin")).energy_score, 0);
    for (const char* change : {"pause", "resume", "reset"}) {
        EXPECT_NE(l.stderr_text().find("as `ovra-ep history " + std::string(change) + "` (pid"), std::string::npos)
            << l.stderr_text();
    }
    // Only the day, and its week kept beside it.
    EXPECT_EQ(listing(), (std::vector<std::string>{"day.bin", "dose.sqlite", "link.bin", "live.err", "live.out",
                                                   "loud.wav", "server"}));
}

// A listener that does not answer (here stopped) within the wait: the
// request is taken back, and the listener, going on, does not make it.
TEST_P(Listen, AnUnansweredRequestChangesNothing) {
    server_->add_sink("plain");
    ASSERT_FALSE(HasFatalFailure());
    Listener& l = listen("live", {"--sink", "plain", "--history", "day.bin"});
    wait_for_notice(l, "metering plain");
    ASSERT_FALSE(HasFatalFailure());
    ::kill(l.pid, SIGSTOP);
    const auto r = run({"history", "pause", "day.bin"});
    ::kill(l.pid, SIGCONT);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("ovra-ep listen (pid " + std::to_string(l.pid) +
                         "), which keeps the day, did not answer within 5 s; nothing was changed"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(at("day.bin.request")));
    wait_for_saves(*server_, at("day.bin"), 2);
    EXPECT_EQ(read_history(at("day.bin")).enable, 1);
    EXPECT_EQ(end(l), 0);
    EXPECT_EQ(l.stderr_text().find("history pause"), std::string::npos) << l.stderr_text();
}

// A damaged default history would stop the unit started at every login,
// again and again: it is kept aside, said so, and a fresh day starts.
TEST_P(Listen, ADamagedDefaultDayIsKeptAside) {
    server_->add_sink("plain");
    ASSERT_FALSE(HasFatalFailure());
    const fs::path history = at("server/state/ovra-ep/history.bin");
    fs::create_directories(history.parent_path());
    const std::string damaged(2000, '\x7f');
    tool_test::write_file(history, damaged);
    Listener& l = listen("live", {"--sink", "plain"});
    wait_for_notice(l, history.string() + " is damaged (2000 bytes; a history file is exactly 2624 bytes); kept as " +
                           history.string() + ".damaged-");
    const EP_History day = wait_for_update(history, utc_now());
    EXPECT_EQ(end(l), 0);
    const std::string said = l.stderr_text();
    const std::size_t as = said.find(history.string() + ".damaged-");
    const std::string kept = said.substr(as, said.find(',', as) - as);
    EXPECT_NE(said.find(kept + ", and a fresh day starts"), std::string::npos) << said;
    EXPECT_EQ(tool_test::read_file(kept), damaged);
    EXPECT_EQ(day.energy_score, 0);
    EXPECT_EQ(run({"status"}).code, 0);
}

// A day whose last update is a day old or more is over: said so, and a new
// one starts; a younger one goes on.
TEST_P(Listen, SaysThatADayOlderThanADayIsOver) {
    server_->add_sink("plain");
    ASSERT_FALSE(HasFatalFailure());
    for (const auto& [hours, over] : {std::pair{23, false}, {25, true}}) {
        SCOPED_TRACE(hours);
        EP_History old{};
        Ovra_EP_Reset(&old);
        const int64_t last = (utc_now() - hours * 3600) / 6 * 6;
        for (const auto& [t, score] : {std::pair{last - 6, 0.0f}, {last, 0.1f * 3600.0f}}) {
            const EP_DateTime when = ovra::tool::to_date_time(t);
            Ovra_EP_Hearing_History_update(score, &when, &old);
        }
        ASSERT_EQ(old.percent, 10);
        tool_test::write_file(at("day.bin"), std::string(reinterpret_cast<const char*>(&old), sizeof old));
        Listener& l = listen("live" + std::to_string(hours), {"--sink", "plain", "--history", "day.bin"});
        wait_for_notice(l, over ? "the day in day.bin is over: its last update, " : "continuing the day in day.bin: 10%");
        const EP_History day = wait_for_update(at("day.bin"), utc_now());
        EXPECT_EQ(end(l), 0);
        EXPECT_EQ(day.percent, over ? 0 : 10);
        EXPECT_EQ(count(l.stderr_text(), "continuing the day"), over ? 0u : 1u) << l.stderr_text();
    }
}

// The standard's energy at the ear of a 16-bit stereo file, as the meter
// reads it on an uncalibrated earphone: every second through the
// A-weighting, the last one closed with silence.
double standard_energy_of(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << path;
    if (f == nullptr) return 0;
    std::vector<short> data(static_cast<std::size_t>(info.frames) * 2);
    sf_readf_short(f, data.data(), info.frames);
    sf_close(f);
    ovra::dose::AWeightedMeter meter(info.samplerate);
    std::vector<ovra::dose::SecondLevel> seconds;
    meter.process(data.data(), static_cast<std::size_t>(info.frames), 1.0, seconds);
    if (const auto last = meter.flush()) seconds.push_back(*last);
    double energy = 0;
    for (const auto& s : seconds) {
        energy += ovra::dose::second_energy_pa2s(s.mean_square, ovra::dose::Sensitivity::estimated());
    }
    return energy;
}

// What a listener's seven-day database holds now.
double week_energy(const fs::path& db) { return ovra::dose::DoseReader(db).week_energy_pa2s(utc_now() + 1); }

// Headphones only: a sink that the server calls a loudspeaker adds to neither
// dose, while one it calls a headphone adds to both what `ovra-ep meter` (and
// the standard's meter) give for the same file; a second listener on the same
// seven-day database is refused, naming the one that owns it.
TEST_P(Listen, ASpeakerAccruesNoDose) {
    server_->add_sink("spk", "device.form_factor=speaker");
    server_->add_sink("ears", "device.form_factor=headphone");
    // Two seconds of silence first: what a suspended sink's monitor misses as
    // it wakes, which takes longer on a loaded machine.
    write_square(at("loud.wav"), 0.98, 7, 2);
    ASSERT_FALSE(HasFatalFailure());
    for (const std::string sink : {"spk", "ears"}) {
        listen(sink, {"--sink", sink, "--history", sink + ".bin", "--dose-db", sink + ".sqlite", "--json"});
    }
    wait_for_notice(listeners_[0], "metering spk as a loudspeaker: no dose (its form factor says so)");
    wait_for_notice(listeners_[1], "metering ears as an earphone, 48000 Hz; its form factor says so; uncalibrated");
    ASSERT_FALSE(HasFatalFailure());

    const auto second = run({"listen", "--sink", "ears", "--history", "other.bin", "--dose-db", "ears.sqlite"});
    EXPECT_EQ(second.code, 2);
    EXPECT_NE(second.err.find("ears.sqlite: the seven-day dose is kept by another listener (pid " +
                              std::to_string(listeners_[1].pid) + ")"),
              std::string::npos)
        << second.err;
    EXPECT_EQ(count(second.err, "\n"), 1u) << second.err;

    std::vector<pid_t> players;
    for (const std::string sink : {"spk", "ears"}) {
        players.push_back(live_test::spawn({"paplay", "--device=" + sink, at("loud.wav").string()}, at(sink + ".paplay")));
    }
    for (pid_t p : players) EXPECT_EQ(live_test::wait_for(p, 20s), 0);
    const int64_t played = utc_now() + 2;  // the server's tail in, as above
    for (std::size_t i = 0; i < 2; ++i) {
        wait_for_update(at(i == 0 ? "spk.bin" : "ears.bin"), played);
        EXPECT_EQ(end(listeners_[i]), 0) << listeners_[i].stderr_text();
    }

    EXPECT_EQ(read_history(at("spk.bin")).energy_score, 0);
    EXPECT_EQ(week_energy(at("spk.sqlite")), 0.0);
    const Reference ref = meter(at("loud.wav"));
    const EP_History ears = read_history(at("ears.bin"));
    EXPECT_NEAR(ears.percent, ref.percent, 1);
    ASSERT_GT(ears.energy_score, 0);
    const double file = standard_energy_of(at("loud.wav"));
    ASSERT_GT(file, 0);
    EXPECT_NEAR(week_energy(at("ears.sqlite")) / file, 1.0, 0.02);
    for (const auto& line : json_lines(listeners_[0].stdout_text())) {
        EXPECT_NE(line["event"], "loud_second") << "a loudspeaker warned";
    }
}

// A second louder than RS2 is told within a second of its end, once (the next
// only after 20 hours), as a JSON event.
TEST_P(Listen, ASecondAboveRs2IsToldWithinASecond) {
    server_->add_sink("ears", "device.form_factor=headphone");
    write_square(at("loud.wav"), 0.98, 3);
    ASSERT_FALSE(HasFatalFailure());
    Listener& l = listen("live", {"--sink", "ears", "--history", "day.bin", "--dose-db", "dose.sqlite", "--json",
                                  "--rs2", "80"});
    wait_for_notice(l, "metering ears");
    ASSERT_FALSE(HasFatalFailure());
    const pid_t player = live_test::spawn({"paplay", "--device=ears", at("loud.wav").string()}, at("paplay.log"));
    server_->wait_until([&] { return count(l.stdout_text(), "\"loud_second\"") > 0; }, "the loud_second event", 10s);
    // Told within a second of the second's end, which the event is stamped
    // with (in whole seconds, so up to one more).
    const double seen = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    for (const auto& line : json_lines(l.stdout_text())) {
        if (line["event"] == "loud_second") {
            EXPECT_LT(seen - static_cast<double>(time_of(line)), 2.0) << line;
        }
    }
    EXPECT_EQ(live_test::wait_for(player, 20s), 0);
    wait_for_update(at("day.bin"), utc_now());
    EXPECT_EQ(end(l), 0);
    // Every loud second is an event, each stamped once; the first is due the notice.
    const auto loud_of = [](const std::string& text) {
        std::vector<nlohmann::json> loud;
        for (const auto& line : json_lines(text)) {
            if (line["event"] == "loud_second") loud.push_back(line);
        }
        return loud;
    };
    const auto loud = loud_of(l.stdout_text());
    ASSERT_GE(loud.size(), 3u) << l.stdout_text();
    std::set<int64_t> stamps;
    for (std::size_t i = 0; i < loud.size(); ++i) {
        EXPECT_EQ(loud[i]["sink"], "ears");
        EXPECT_EQ(loud[i]["limit_dba"], 80.0);
        EXPECT_GT(loud[i]["dba"].get<double>(), 100.0);  // a full-scale square, estimated: about 110 dBA
        EXPECT_NEAR(static_cast<double>(time_of(loud[i])), static_cast<double>(utc_now()), 30.0);
        EXPECT_EQ(loud[i]["notice"].get<bool>(), i == 0) << loud[i];
        EXPECT_TRUE(stamps.insert(time_of(loud[i])).second) << "stamped twice: " << loud[i];
    }

    // Started again on the same database: the seconds are told again, the
    // notice is not repeated within 20 hours.
    Listener& again = listen("again", {"--sink", "ears", "--history", "day.bin", "--dose-db", "dose.sqlite", "--json",
                                       "--rs2", "80"});
    wait_for_notice(again, "metering ears");
    ASSERT_FALSE(HasFatalFailure());
    server_->play(at("loud.wav"), "ears");
    wait_for_update(at("day.bin"), utc_now());
    EXPECT_EQ(end(again), 0);
    const auto told_again = loud_of(again.stdout_text());
    EXPECT_GE(told_again.size(), 3u) << again.stdout_text();
    for (const auto& line : told_again) EXPECT_FALSE(line["notice"].get<bool>()) << line;
}

// A loud second never hides a louder one: after the notice of a 90 dBA second
// (RS2 85), a 110 dBA one is 6 dB or more louder and is noticed at once; in
// text, each device's minute is one line at once and one with the count and
// the loudest.
TEST_P(Listen, ALouderSecondAfterANoticeIsNoticedToo) {
    server_->add_sink("ears", "device.form_factor=headphone");
    write_square(at("ninety.wav"), 0.098, 2);
    write_square(at("loud.wav"), 0.98, 2);
    ASSERT_FALSE(HasFatalFailure());
    Listener& l = listen("live", {"--sink", "ears", "--history", "day.bin", "--dose-db", "dose.sqlite", "--json",
                                  "--rs2", "85"});
    Listener& text = listen("text", {"--sink", "ears", "--history", "text.bin", "--dose-db", "text.sqlite",
                                     "--rs2", "85"});
    wait_for_notice(l, "metering ears");
    wait_for_notice(text, "metering ears");
    ASSERT_FALSE(HasFatalFailure());
    server_->play(at("ninety.wav"), "ears");
    server_->play(at("loud.wav"), "ears");
    server_->wait_until([&] { return count(l.stdout_text(), "\"notice\":true") >= 2; }, "two noticed loud seconds", 10s);
    EXPECT_EQ(end(l), 0);
    EXPECT_EQ(end(text), 0);
    std::vector<double> noticed;
    std::size_t loud = 0;
    for (const auto& line : json_lines(l.stdout_text())) {
        if (line["event"] != "loud_second") continue;
        ++loud;
        if (line["notice"].get<bool>()) noticed.push_back(line["dba"].get<double>());
    }
    EXPECT_GE(loud, 4u) << l.stdout_text();
    ASSERT_EQ(noticed.size(), 2u) << l.stdout_text();
    EXPECT_NEAR(noticed[0], 90.0, 3.0);
    EXPECT_GT(noticed[1], noticed[0] + 6.0);
    // Text: the device's first loud second at once, the rest folded into one
    // line per minute with how many and the loudest.
    const std::string out = text.stdout_text();
    const std::size_t single = count(out, "played a second at"), folded = count(out, " seconds above the limit of 85 dBA");
    EXPECT_GE(single, 1u) << out;
    EXPECT_LE(single, 2u) << out;  // the two files may fall in two minutes
    EXPECT_GE(folded, 1u) << out;
    EXPECT_NE(out.find("the loudest at 1"), std::string::npos) << out;  // 110-odd dBA
}

// `devices` lists the sinks with what each is metered as and why; `devices
// set` keeps what a person says (a Bluetooth sink under its address too),
// `devices` and listen read it back, and a bad value changes nothing.
TEST_P(Listen, DevicesSaysWhatEachSinkIs) {
    server_->add_sink("spk", "device.form_factor=speaker");
    server_->add_sink("ears", "device.form_factor=headphone");
    server_->add_sink("plain");
    server_->add_sink("headset", "'device.bus=bluetooth api.bluez5.address=00:1b:66:a1:b2:c3'");
    const std::string usb = "alsa_output.usb-Generic_USB_Audio_201405280001-00.analog-stereo";  // a long name
    server_->add_sink(usb);
    ASSERT_FALSE(HasFatalFailure());
    const auto listed = [&] {
        const auto r = run({"devices", "--json"});
        EXPECT_EQ(r.code, 0) << r.err;
        std::map<std::string, nlohmann::json> sinks;
        const auto doc = nlohmann::json::parse(r.out);
        for (const auto& s : doc["sinks"]) sinks[s["sink"].get<std::string>()] = s;
        return sinks;
    };
    auto sinks = listed();
    const struct {
        const char* sink;
        const char* kind;
        const char* evidence;
    } before[] = {
        {"spk", "speaker", "form-factor"}, {"ears", "ear", "form-factor"}, {"plain", "ear", "unknown"},
        {"headset", "bt", "unknown"},
    };
    for (const auto& c : before) {
        ASSERT_EQ(sinks.count(c.sink), 1u) << c.sink << ": " << run({"devices", "--json"}).out;
        EXPECT_EQ(sinks[c.sink]["kind"], c.kind) << c.sink;
        EXPECT_EQ(sinks[c.sink]["evidence"], c.evidence) << c.sink;
        EXPECT_EQ(sinks[c.sink]["calibrated"], false) << c.sink;
    }
    EXPECT_EQ(sinks["headset"]["bt_address"], "00:1B:66:A1:B2:C3");
    // What the server leaves unsaid is null, never "" or a number.
    EXPECT_TRUE(sinks["plain"]["port"].is_null()) << sinks["plain"];
    EXPECT_TRUE(sinks["plain"]["form_factor"].is_null()) << sinks["plain"];
    EXPECT_EQ(sinks["ears"]["form_factor"], "headphone");
    EXPECT_EQ(sinks["headset"]["bus"], "bluetooth");
    for (const auto& [name, sink] : sinks) {
        for (const auto& [key, value] : sink.items()) EXPECT_NE(value, "") << name << " " << key;
        EXPECT_FALSE(sink["port"].is_number()) << name;
    }
    const auto text = run({"devices"});
    EXPECT_EQ(text.code, 0);
    EXPECT_NE(text.out.find("spk"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("speaker  form-factor"), std::string::npos) << text.out;

    const fs::path settings = at("server/home/.config/ovra-ep/devices.toml");
    EXPECT_EQ(run({"devices", "set", "plain", "--kind", "speaker"}).code, 0);
    const auto set = run({"devices", "set", "headset", "--sensitivity", "104.5", "--max-volume", "80"});
    EXPECT_EQ(set.code, 0) << set.err;
    EXPECT_NE(set.out.find("and its Bluetooth device 00:1B:66:A1:B2:C3"), std::string::npos) << set.out;
    const std::string kept = tool_test::read_file(settings);
    for (const auto& [args, what] : {std::pair<std::vector<std::string>, std::string>{
                                         {"devices", "set", "plain", "--sensitivity", "20"}, "--sensitivity"},
                                     {{"devices", "set", "plain", "--kind", "loud"}, "--kind"},
                                     {{"devices", "set", "plain"}, "nothing to set"}}) {
        const auto r = run(args);
        EXPECT_EQ(r.code, 2) << args.back();
        EXPECT_NE(r.err.find(what), std::string::npos) << r.err;
    }
    EXPECT_EQ(tool_test::read_file(settings), kept) << "a refused setting changed the file";

    // A sink the server does not know now is said so, and kept.
    const auto unknown = run({"devices", "set", "nosuchsink", "--kind", "ear"});
    EXPECT_EQ(unknown.code, 0) << unknown.err;
    EXPECT_NE(unknown.err.find("knows no sink nosuchsink now; it is kept"), std::string::npos) << unknown.err;
    EXPECT_NE(tool_test::read_file(settings).find("nosuchsink"), std::string::npos);
    EXPECT_EQ(set.err, "") << "a known sink is set without a word";

    // The text's columns line up: each value under its heading.
    const auto table = run({"devices"});
    std::istringstream rows(table.out);
    std::string header, row;
    std::getline(rows, header);
    bool seen = false;
    while (std::getline(rows, row)) {
        if (row.find(usb) == 2) {
            EXPECT_EQ(row.find("unknown"), header.find("BY")) << header << "\n" << row;
            EXPECT_EQ(row.find("uncalibrated"), header.find("CALIBRATION")) << header << "\n" << row;
        }
        if (row.find("headset ") != 2) continue;
        seen = true;
        EXPECT_EQ(row.find("80%"), header.find("MAX-VOLUME")) << header << "\n" << row;
        EXPECT_EQ(row.find("00:1B:66:A1:B2:C3"), header.find("ADDRESS")) << header << "\n" << row;
        EXPECT_EQ(row.find("104.5 dB SPL"), header.find("CALIBRATION")) << header << "\n" << row;
    }
    EXPECT_TRUE(seen) << table.out;

    sinks = listed();
    EXPECT_EQ(sinks["plain"]["kind"], "speaker");
    EXPECT_EQ(sinks["plain"]["evidence"], "devices.toml");
    EXPECT_EQ(sinks["headset"]["calibrated"], true);
    EXPECT_EQ(sinks["headset"]["sensitivity_db"], 104.5);
    EXPECT_EQ(sinks["headset"]["max_volume_percent"], 80);
    // The headset comes back as another sink: known by its address.
    server_->add_sink("headset2", "'device.bus=bluetooth api.bluez5.address=00:1B:66:A1:B2:C3'");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(listed()["headset2"]["sensitivity_db"], 104.5);

    Listener& l = listen("live", {"--sink", "plain", "--history", "day.bin", "--dose-db", "dose.sqlite"});
    wait_for_notice(l, "metering plain as a loudspeaker: no dose (as devices.toml says)");
    EXPECT_EQ(end(l), 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, Listen, ::testing::Values(Kind::pulseaudio, Kind::pipewire),
                         [](const auto& info) { return std::string(live_test::kind_name(info.param)); });

}  // namespace
