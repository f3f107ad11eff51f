// listen against what goes wrong around it, on real servers with a private
// state folder: damaged databases and days set aside, a full disk, kills, a
// day saved ahead of the clock, a reset while listening, volume changes, a
// bad devices.toml. Nothing but a signal ends the metering.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "listen_fixture.h"
#include "live_server.h"
#include "ovra_dose/dose.h"
#include "ovra_dose/dose_store.h"
#include "tool_fixture.h"

namespace {

using namespace std::chrono_literals;
using live_test::count;
using live_test::json_lines;
using live_test::last_update;
using live_test::Listen;
using tool_test::read_history;
using live_test::time_of;
using live_test::utc_now;
using live_test::write_square;
using tool_test::Result;

// What a seven-day database holds: its seconds of sound and their energy.
struct Held {
    int64_t seconds = 0;
    double energy = 0;
};

Held held_in(const fs::path& database) {
    const ovra::dose::DoseReader reader(database.string());
    Held h;
    for (const auto& m : reader.minutes(std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max())) {
        h.seconds += m.seconds;
        h.energy += m.energy_pa2s;
    }
    return h;
}

// The files beside `file` whose names start with its name and `suffix`.
std::vector<fs::path> beside(const fs::path& file, const std::string& suffix) {
    std::vector<fs::path> found;
    const std::string prefix = file.filename().string() + suffix;
    for (const auto& e : fs::directory_iterator(file.parent_path())) {
        if (e.path().filename().string().rfind(prefix, 0) == 0) found.push_back(e.path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The per-second stamps of a JSON run, in the order printed.
std::vector<int64_t> second_stamps(const std::string& out) {
    std::vector<int64_t> stamps;
    for (const auto& line : json_lines(out)) {
        if (line["event"] == "second") stamps.push_back(time_of(line));
    }
    return stamps;
}

// A small file system of its own for the state folder (root only), let go
// lazily however the test ends.
class SmallDisk {
public:
    explicit SmallDisk(const fs::path& where, const char* size) : where_(where) {
        fs::create_directories(where_);
        mounted_ = ::mount("tmpfs", where_.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    // Fills what is left with one file; false when it could not be made.
    bool fill() const {
        std::ofstream out(where_ / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
        return fs::exists(where_ / "filler");
    }
    void empty() const { fs::remove(where_ / "filler"); }

private:
    fs::path where_;
    bool mounted_ = false;
};

// Each kind of damage to the database or the day: the damaged file is set
// aside under a name of its own, a new one starts, metering goes on, and
// status shows the rest.
TEST_P(Listen, WhatIsDamagedIsSetAsideAndMeteringGoesOn) {
    server_->add_sink("ears", "device.form_factor=headphone");
    write_square(at("loud.wav"), 0.98, 2);
    ASSERT_FALSE(HasFatalFailure());
    const auto truncate = [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 2 + 100); };
    const auto scribble = [](const fs::path& f) {
        std::fstream io(f, std::ios::in | std::ios::out | std::ios::binary);
        std::mt19937 random(29);
        std::string noise(4096, '\0');
        for (char& c : noise) c = static_cast<char>(random());
        io.seekp(4096);
        io.write(noise.data(), static_cast<std::streamsize>(noise.size()));
    };
    const auto text = [](const fs::path& f) { tool_test::write_file(f, "these are my notes, not a database\n"); };
    const auto foreign = [&](const fs::path& f) {
        fs::remove(f);
        const auto r = live_test::command({"sqlite3", f.string(), "CREATE TABLE notes (x); INSERT INTO notes VALUES (1);"},
                                          at(""));
        ASSERT_EQ(r.code, 0) << r.out;
    };
    // Another program's database is opened before it is known as one: its
    // table and row are what must be kept.
    const auto foreign_kept = [&](const fs::path& f) {
        const auto r = live_test::command({"sqlite3", f.string(), "SELECT x FROM notes"}, at(""));
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(r.out, "1\n");
    };
    const auto day_cut = [](const fs::path& f) { fs::resize_file(f, 2000); };
    const struct {
        const char* name;
        bool database;  // else the day
        std::function<void(const fs::path&)> damage;
        std::function<void(const fs::path&)> damage_kept;  // none: byte for byte
    } cases[] = {
        {"database cut short", true, truncate, {}},
        {"database with noise at 4096", true, scribble, {}},
        {"text in the database's place", true, text, {}},
        {"another program's database", true, foreign, foreign_kept},
        {"day cut short", false, day_cut, {}},
    };
    const fs::path state = at("server/state/ovra-ep");  // the defaults, where the unit keeps them
    const fs::path day = state / "history.bin", week = state / "dose.sqlite";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(state);
        fs::create_directories(state);
        ASSERT_EQ(run({"demo", "--for", "2m", "--history", day.string()}).code, 0);
        const Held before = held_in(week);
        ASSERT_GT(before.seconds, 0);
        const fs::path damaged = c.database ? week : day;
        c.damage(damaged);
        if (HasFatalFailure()) return;
        const std::string bytes = tool_test::read_file(damaged);

        Listener& l = listen(std::string("live-") + (c.database ? "db" : "day"), {"--sink", "ears"});
        wait_for_notice(l, damaged.string() + " is damaged");
        wait_for_notice(l, "metering ears");
        ASSERT_FALSE(HasFatalFailure());
        server_->play(at("loud.wav"), "ears");
        wait_for_update(day, utc_now());
        EXPECT_EQ(end(l), 0) << l.stderr_text();

        const auto kept = beside(damaged, ".damaged-");
        ASSERT_EQ(kept.size(), 1u) << l.stderr_text();
        if (c.damage_kept) {
            c.damage_kept(kept[0]);
        } else {
            EXPECT_EQ(tool_test::read_file(kept[0]), bytes);
        }
        EXPECT_NE(l.stderr_text().find("kept as " + kept[0].string()), std::string::npos) << l.stderr_text();
        // The new database holds what was played since; an intact one what it held too.
        const Held after = held_in(week);
        EXPECT_GT(after.seconds, c.database ? 0 : before.seconds) << "the played seconds: " << l.stderr_text();
        const Result status = run({"status", "--json"});
        ASSERT_EQ(status.code, 0) << status.err;
        const auto doc = nlohmann::json::parse(status.out);
        EXPECT_TRUE(doc.contains("percent")) << doc;
        EXPECT_TRUE(doc["week"]["found"].get<bool>()) << doc;
        EXPECT_GT(doc["week"]["percent"].get<double>(), 0.0) << doc;
    }
}

// A state folder on a small file system that fills mid-play: said once, with
// its reason; the listener meters on, and once there is space again every
// second kept is written, as a run with room to spare would have them.
TEST_P(Listen, AFullDiskLosesNoSecondOnceThereIsSpaceAgain) {
    SmallDisk disk(at("small"), "512k");
    if (!disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here (not root)";
    server_->add_sink("ears", "device.form_factor=headphone");
    write_square(at("loud.wav"), 0.98, 3);
    ASSERT_FALSE(HasFatalFailure());
    const fs::path day = at("small/day.bin"), week = at("small/dose.sqlite");
    Listener& l = listen("live", {"--sink", "ears", "--history", day.string(), "--dose-db", week.string()});
    wait_for_notice(l, "metering ears");
    ASSERT_FALSE(HasFatalFailure());
    server_->play(at("loud.wav"), "ears");
    wait_for_update(day, utc_now());

    // One file's seconds, written while there was room: read once the last
    // of them has reached the week (the audio comes in behind the day's update).
    Held room = held_in(week);
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(1500ms);
        const Held later = held_in(week);
        if (later.energy == room.energy) break;
        room = later;
    }
    ASSERT_GT(room.energy, 0.0);
    ASSERT_TRUE(disk.fill());
    server_->play(at("loud.wav"), "ears");
    server_->play(at("loud.wav"), "ears");
    wait_for_notice(l, "metering goes on");
    std::this_thread::sleep_for(3s);  // past a save of the day as well
    EXPECT_EQ(count(l.stderr_text(), "metering goes on"), 1u) << l.stderr_text();
    EXPECT_NE(l.stderr_text().find("full"), std::string::npos) << "the reason: " << l.stderr_text();
    EXPECT_EQ(live_test::wait_for(l.pid, 0ms), -1) << "the listener ended: " << l.stderr_text();

    disk.empty();
    wait_for_notice(l, " is written again");
    wait_for_update(day, utc_now());
    EXPECT_EQ(end(l), 0) << l.stderr_text();
    // Three plays of one file, two of them while the disk was full: three
    // times the energy of the first, none lost and none counted twice.
    const Held h = held_in(week);
    EXPECT_NEAR(h.energy, 3.0 * room.energy, 0.1 * room.energy) << l.stderr_text();
    EXPECT_EQ(l.stderr_text().find("dropped"), std::string::npos);
}

// kill -9 at several moments of a loud file: the week has every second that
// closed before the kill (one more at most is lost), the day every step but
// the one under way.
TEST_P(Listen, AKillLosesAtMostASecondOfTheWeek) {
    server_->add_sink("ears", "device.form_factor=headphone");
    write_square(at("loud.wav"), 0.98, 8);
    ASSERT_FALSE(HasFatalFailure());
    for (const auto moment : {2500ms, 4200ms, 6900ms}) {
        SCOPED_TRACE(moment.count());
        const std::string name = "kill" + std::to_string(moment.count());
        const fs::path day = at(name + ".bin"), week = at(name + ".sqlite");
        Listener& l = listen(name, {"--sink", "ears", "--history", day.string(), "--dose-db", week.string()});
        wait_for_notice(l, "metering ears");
        ASSERT_FALSE(HasFatalFailure());
        const pid_t player = live_test::spawn({"paplay", "--device=ears", at("loud.wav").string()}, at(name + ".paplay"));
        // The moment is counted from the first second of sound the listener
        // wrote: the player's start and the server's first pieces, however
        // slow on a busy machine, are not the listener's to lose.
        for (int i = 0; i < 2000 && held_in(week).seconds == 0; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_GT(held_in(week).seconds, 0) << "no second of sound written in 20 s";
        std::this_thread::sleep_for(moment);
        const int64_t killed = utc_now();
        end(l, SIGKILL);
        EXPECT_EQ(live_test::wait_for(player, 20s), 0);
        // Audio reaches the listener up to half a second after it is played;
        // the second under way at the kill and one more may be lost.
        const auto played = 1.0 + std::chrono::duration<double>(moment).count();
        const Held h = held_in(week);
        EXPECT_GE(static_cast<double>(h.seconds), played - 0.5 - 2.0) << "more than a second lost";
        EXPECT_LE(static_cast<double>(h.seconds), played + 1.0);
        // The status reads it to the second.
        const auto status = nlohmann::json::parse(run({"status", "--history", day.string(), "--dose-db", week.string(), "--json"}).out);
        EXPECT_NEAR(status["week"]["energy_pa2s"].get<double>(), h.energy, 1e-9 * h.energy);
        if (fs::exists(day)) {
            EXPECT_GE(last_update(read_history(day)), killed / 6 * 6 - 6) << "more than one step lost";
        }
    }
}

// A day saved ahead of the clock (a clock corrected back since): the audio
// lands in the day and the week, every second stamped once, from where the
// day left off, never back.
TEST_P(Listen, ADaySavedAheadOfTheClockGoesOn) {
    server_->add_sink("ears", "device.form_factor=headphone");
    write_square(at("loud.wav"), 0.98, 4);
    ASSERT_FALSE(HasFatalFailure());
    const std::time_t ahead = utc_now() + 600;
    std::tm utc{};
    gmtime_r(&ahead, &utc);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &utc);  // the tests run in UTC
    ASSERT_EQ(run({"history", "reset", "day.bin", "--at", when}).code, 0);
    const EP_History saved = read_history(at("day.bin"));

    Listener& l = listen("live", {"--sink", "ears", "--history", "day.bin", "--dose-db", "dose.sqlite", "--json",
                                  "--per-second"});
    wait_for_notice(l, "metering ears");
    ASSERT_FALSE(HasFatalFailure());
    server_->play(at("loud.wav"), "ears");
    wait_for_update(at("day.bin"), last_update(saved) + 6);
    std::this_thread::sleep_for(6s);  // a step after the audio, so it is folded in
    EXPECT_EQ(end(l), 0);
    const EP_History after = read_history(at("day.bin"));
    EXPECT_GT(after.energy_score, saved.energy_score) << "the audio is not in the day";
    EXPECT_GE(last_update(after), last_update(saved));
    // The week holds each loud second told once (and the faint edges of the
    // audio, which count too but add next to nothing).
    double told = 0;
    std::size_t loud = 0;
    for (const auto& line : json_lines(l.stdout_text())) {
        if (line["event"] != "loud_second") continue;
        ++loud;
        told += ovra::dose::energy_of_second_pa2s(line["dba"].get<double>());
    }
    EXPECT_GE(loud, 4u) << l.stdout_text();
    const Held h = held_in(at("dose.sqlite"));
    EXPECT_NEAR(h.energy, told, 0.01 * told) << l.stdout_text();
    // status reads the week to the listener's last second, ahead of its own clock.
    const auto status = nlohmann::json::parse(run({"status", "--history", "day.bin", "--dose-db", "dose.sqlite", "--json"}).out);
    EXPECT_NEAR(status["week"]["energy_pa2s"].get<double>(), h.energy, 1e-9 * h.energy) << status;
    const auto stamps = second_stamps(l.stdout_text());
    ASSERT_FALSE(stamps.empty());
    EXPECT_GE(stamps.front(), static_cast<int64_t>(ahead)) << "stamped behind the day";
    for (std::size_t i = 1; i < stamps.size(); ++i) EXPECT_GT(stamps[i], stamps[i - 1]) << "stamped twice or back at " << i;
}

// `history reset` while listening: the stamps go on from now, never back to
// the run's start, none twice.
TEST_P(Listen, AResetWhileListeningNeverMovesTheStampsBack) {
    server_->add_sink("ears", "device.form_factor=headphone");
    write_square(at("loud.wav"), 0.4, 8);
    ASSERT_FALSE(HasFatalFailure());
    Listener& l = listen("live", {"--sink", "ears", "--history", "day.bin", "--dose-db", "dose.sqlite", "--json",
                                  "--per-second"});
    wait_for_notice(l, "metering ears");
    ASSERT_FALSE(HasFatalFailure());
    const pid_t player = live_test::spawn({"paplay", "--device=ears", at("loud.wav").string()}, at("paplay.log"));
    std::this_thread::sleep_for(4s);
    const Result reset = run({"history", "reset", "day.bin"});
    EXPECT_EQ(reset.code, 0) << reset.err;
    EXPECT_EQ(live_test::wait_for(player, 20s), 0);
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(end(l), 0);
    const auto stamps = second_stamps(l.stdout_text());
    ASSERT_GE(stamps.size(), 7u) << l.stdout_text();
    for (std::size_t i = 1; i < stamps.size(); ++i) EXPECT_GT(stamps[i], stamps[i - 1]) << "stamped twice or back at " << i;
    EXPECT_NEAR(static_cast<double>(stamps.back()), static_cast<double>(utc_now()), 10.0);
}

// Volume changes say nothing: the sink's line is said when the sink or what
// it is metered as changes (here its kind), not at each of its volumes.
TEST_P(Listen, VolumeChangesSayNothing) {
    server_->add_sink("headset", "'device.bus=bluetooth api.bluez5.address=00:1b:66:a1:b2:c3'");
    ASSERT_FALSE(HasFatalFailure());
    Listener& l = listen("live", {"--sink", "headset", "--history", "day.bin", "--dose-db", "dose.sqlite"});
    wait_for_notice(l, "metering headset");
    ASSERT_FALSE(HasFatalFailure());
    for (int v = 30; v <= 100; v += 5) server_->set_volume("headset", std::to_string(v) + "%");
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(count(l.stderr_text(), "metering headset"), 1u) << l.stderr_text();
    ASSERT_EQ(run({"devices", "set", "headset", "--kind", "speaker"}).code, 0);
    wait_for_notice(l, "metering headset as a loudspeaker");
    EXPECT_EQ(end(l), 0);
}

// Something other than a request where a request to the day's keeper goes
// (a directory): said at once, not waited on.
TEST_P(Listen, ARequestPathInTheWayIsSaidAtOnce) {
    server_->add_sink("ears", "device.form_factor=headphone");
    ASSERT_FALSE(HasFatalFailure());
    Listener& l = listen("live", {"--sink", "ears", "--history", "day.bin", "--dose-db", "dose.sqlite"});
    wait_for_notice(l, "metering ears");
    ASSERT_FALSE(HasFatalFailure());
    wait_for_update(at("day.bin"), utc_now() - 6);
    fs::create_directory(at("day.bin.request"));
    const auto asked = std::chrono::steady_clock::now();
    const Result r = run({"history", "pause", "day.bin"});
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("day.bin.request: is in the way of requests to the day's keeper (a directory)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(end(l), 0);
    EXPECT_EQ(read_history(at("day.bin")).enable, 1);
}

// A devices.toml that says something wrong when listen starts: said, and the
// built-in defaults meter; put right, it is read again.
TEST_P(Listen, ABadDevicesFileAtStartMetersWithTheDefaults) {
    server_->add_sink("ears", "device.form_factor=headphone");
    ASSERT_FALSE(HasFatalFailure());
    const fs::path settings = at("server/home/.config/ovra-ep/devices.toml");
    fs::create_directories(settings.parent_path());
    tool_test::write_file(settings, "[sink.ears\nkind = \"ear\"\n");
    Listener& l = listen("live", {"--sink", "ears", "--history", "day.bin", "--dose-db", "dose.sqlite"});
    wait_for_notice(l, "the built-in defaults are used");
    wait_for_notice(l, "metering ears as an earphone");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_NE(l.stderr_text().find(settings.string()), std::string::npos) << l.stderr_text();
    tool_test::write_file(settings, "[sink.ears]\nkind = \"speaker\"\n");
    wait_for_notice(l, "metering ears as a loudspeaker");
    EXPECT_EQ(end(l), 0);
}

}  // namespace
