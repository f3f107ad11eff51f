// The dose database on real SQLite files: the week's sum and a minute leaving
// it at exactly seven days, the store's clock when the wall clock steps back
// or jumps forward, a listener started again in the same minute, a listener
// killed mid-minute, readers beside the listener, writes that fail and come
// back, files that are not a dose database or are damaged, and each minute's
// shares by application.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <limits>
#include <fstream>
#include <functional>
#include <set>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ovra_dose/dose.h"
#include "ovra_dose/dose_store.h"
#include "support/temp_dir.h"

namespace ovra::dose {
namespace {

constexpr int64_t kT0 = 1'800'000'000 - 1'800'000'000 % 60;  // a minute's start, in 2027
constexpr double kE = 0.04;                                    // a second at 80 dBA, Pa^2 s

class DoseStoreTest : public testing::Test {
protected:
    std::string db() const { return dir_.file("dose.sqlite"); }
    // `n` seconds of sound from `wall` on, one a second.
    static void play(DoseStore& s, int64_t wall, int n, double energy = kE, const char* device = "usb") {
        for (int i = 0; i < n; ++i) s.add_second(wall + i, device, energy, 80.0);
    }
    std::vector<MinuteRow> rows() const { return DoseReader(db()).minutes(INT64_MIN, INT64_MAX); }

    test::TempDir dir_;
};

TEST_F(DoseStoreTest, AMinuteLeavesTheWeekWhenItIsExactlySevenDaysOld) {
    DoseStore s(db(), {});
    play(s, kT0, 30);            // minute kT0: 30 s
    play(s, kT0 + 3600, 60, 2 * kE);  // an hour later: 60 s, twice the energy
    s.tick(kT0 + 3660);
    ASSERT_EQ(rows().size(), 2u);

    const double both = 30 * kE + 60 * 2 * kE;
    EXPECT_NEAR(s.week_energy_pa2s(kT0 + kWeekSeconds - 1), both, 1e-12);
    EXPECT_NEAR(s.week_energy_pa2s(kT0 + kWeekSeconds), 60 * 2 * kE, 1e-12) << "the first minute is seven days old";
    EXPECT_NEAR(s.week_energy_pa2s(kT0 + 3600 + kWeekSeconds - 1), 60 * 2 * kE, 1e-12);
    EXPECT_EQ(s.week_energy_pa2s(kT0 + 3600 + kWeekSeconds), 0.0);
    EXPECT_NEAR(s.week_dose(kT0 + 3660), dose_fraction(both), 1e-15);

    DoseReader r(db());
    EXPECT_NEAR(r.week_energy_pa2s(kT0 + kWeekSeconds - 1), both, 1e-12);
    EXPECT_NEAR(r.week_energy_pa2s(kT0 + kWeekSeconds), 60 * 2 * kE, 1e-12);

    // The next minute written after that deletes the expired one.
    play(s, kT0 + kWeekSeconds + 10, 1);
    s.flush();
    const auto left = rows();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].start, kT0 + 3600);
    EXPECT_EQ(left[1].start, kT0 + kWeekSeconds);
}

TEST_F(DoseStoreTest, RowsHoldTheMinutesSecondsEnergyAndLoudest) {
    {
        DoseStore s(db(), {});
        s.add_second(kT0 + 5, "usb", 1.0, 94.0);
        s.add_second(kT0 + 6, "usb", 3.0, 98.8);
        s.add_second(kT0 + 7, "usb", 2.0, 97.0);
        s.add_second(kT0 + 8, "usb", 0.0, -std::numeric_limits<double>::infinity());  // silence: no second of sound
        s.add_second(kT0 + 9, "bt", 1.0, 94.0);        // another device in the same minute
    }
    const auto r = rows();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].device, "bt");
    EXPECT_EQ(r[0].seconds, 1);
    EXPECT_EQ(r[1].start, kT0);
    EXPECT_EQ(r[1].device, "usb");
    EXPECT_EQ(r[1].seconds, 3);
    EXPECT_DOUBLE_EQ(r[1].energy_pa2s, 6.0);
    EXPECT_DOUBLE_EQ(r[1].loudest_dba, 98.8);
}

TEST_F(DoseStoreTest, ClockSteppingBackGoesOnFromTheStoresClock) {
    DoseStore s(db(), {});
    play(s, kT0, 60);        // kT0 .. kT0+59
    play(s, kT0 - 30, 60);   // the wall clock set back 90 s: counted at kT0+60 .. kT0+119
    EXPECT_EQ(s.last_second(), kT0 + 119);
    s.tick(kT0 + 10);        // the wall clock still behind: the open minute stays open
    play(s, kT0 + 200, 1);   // caught up: on the wall clock again
    s.flush();
    const auto r = rows();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].start, kT0);
    EXPECT_EQ(r[0].seconds, 60);
    EXPECT_EQ(r[1].start, kT0 + 60);
    EXPECT_EQ(r[1].seconds, 60);
    EXPECT_EQ(r[2].start, kT0 + 180);
    EXPECT_NEAR(s.week_energy_pa2s(kT0), 121 * kE, 1e-12) << "every second once";
}

TEST_F(DoseStoreTest, ClockJumpingForwardStartsANewMinute) {
    DoseStore s(db(), {});
    play(s, kT0, 30);
    play(s, kT0 + 3 * 86400 + 15, 10);  // three days later (a suspend)
    const auto r = rows();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].seconds, 30);
    EXPECT_EQ(r[1].start, kT0 + 3 * 86400);
    EXPECT_EQ(r[1].seconds, 10);
    EXPECT_NEAR(s.week_energy_pa2s(kT0 + 3 * 86400 + 30), 40 * kE, 1e-12);
    // Eight days on, only the new minute's week is left, and then nothing.
    play(s, kT0 + 8 * 86400, 1);
    EXPECT_NEAR(s.week_energy_pa2s(kT0 + 8 * 86400), 11 * kE, 1e-12);
    EXPECT_NEAR(s.week_energy_pa2s(kT0 + 20 * 86400), 0.0, 1e-12);
}

TEST_F(DoseStoreTest, ListenerStartedAgainInTheSameMinuteAddsToItsRow) {
    {
        DoseStore s(db(), {});
        play(s, kT0, 20);
    }
    {
        DoseStore s(db(), {});
        EXPECT_EQ(s.last_second(), kT0 + 19);
        EXPECT_NEAR(s.week_energy_pa2s(kT0 + 20), 20 * kE, 1e-12);
        play(s, kT0 + 5, 20);  // the wall clock behind the last run's seconds: kT0+20 ..
    }
    const auto r = rows();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].seconds, 40);
    EXPECT_NEAR(r[0].energy_pa2s, 40 * kE, 1e-12);
    EXPECT_EQ(DoseReader(db()).last_second(), kT0 + 39);
}

TEST_F(DoseStoreTest, KilledListenerLosesNoSecondThatClosed) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        DoseStore s(db(), {});
        play(s, kT0, 3 * 60 + 20);  // three whole minutes and 20 s of the fourth
        const char go = 1;
        if (::write(ready[1], &go, 1) != 1) ::_exit(3);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char go = 0;
    ASSERT_EQ(::read(ready[0], &go, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(db().c_str(), &raw), SQLITE_OK);
    sqlite3_stmt* check = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
    sqlite3_finalize(check);
    sqlite3_close(raw);

    DoseStore s(db(), {});  // the killed owner's lock went with it
    EXPECT_EQ(s.last_second(), kT0 + 199);
    EXPECT_NEAR(s.week_energy_pa2s(kT0 + 200), 200 * kE, 1e-12);
    const auto r = rows();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[3].seconds, 20);
}

TEST_F(DoseStoreTest, ReaderSeesEverySecondWhileTheListenerRuns) {
    DoseStore s(db(), {});
    DoseReader r(db());
    for (const int n : {1, 59, 30}) {
        const int64_t from = s.last_second() ? *s.last_second() + 1 : kT0;
        play(s, from, n);
        EXPECT_NEAR(r.week_energy_pa2s(from + n), s.week_energy_pa2s(from + n), 1e-12) << "after " << n << " more";
        EXPECT_EQ(r.last_second(), s.last_second());
    }
    const auto m = r.minutes(kT0 + 60, kT0 + 120);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].seconds, 30) << "the minute under way, as far as it has come";
}

// A write refused by the file system (here the file-size limit, as a full
// disk refuses it) keeps the seconds and the warnings' state; each later
// second tries again, and once writes succeed everything kept is written.
TEST_F(DoseStoreTest, FailedWritesKeepTheSecondsUntilAWriteSucceeds) {
    { DoseStore s(db(), {}); play(s, kT0, 5); }  // the file exists, with its first pages
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // In the child only: the limit, and the signal it would raise, are its own.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        ::getrlimit(RLIMIT_FSIZE, &old);
        DoseStore s(db(), {});
        // No file may grow: the next frame of the write-ahead log cannot be appended.
        rlimit none = old;
        none.rlim_cur = std::max(std::filesystem::file_size(db()), std::filesystem::file_size(db() + "-wal"));
        if (::setrlimit(RLIMIT_FSIZE, &none) != 0) ::_exit(10);
        play(s, kT0 + 5, 120);
        for (int i = 0; i < 120; ++i) s.add_day_second(kT0 + 5 + i, 0.5, {{{"player", 1}}});
        s.set_warned_step(3);
        const auto& w = s.write_state();
        if (!w.failure) ::_exit(11);
        if (w.unwritten_seconds <= 0 || w.unwritten_seconds > 120) ::_exit(12);  // the log may have had room for a few
        if (std::abs(s.week_energy_pa2s(kT0 + 125) - 125 * kE) > 1e-12) ::_exit(13);
        if (::setrlimit(RLIMIT_FSIZE, &old) != 0) ::_exit(14);
        s.tick(kT0 + 126);
        if (s.write_state().failure || s.write_state().unwritten_seconds != 0) ::_exit(15);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the child's check that failed (see its _exit codes)";

    DoseStore s(db(), {});
    EXPECT_EQ(s.last_second(), kT0 + 124);
    EXPECT_NEAR(s.week_energy_pa2s(kT0 + 125), 125 * kE, 1e-12);
    EXPECT_EQ(s.warned_step(), 3);
    EXPECT_EQ(rows().size(), 3u);
    EXPECT_EQ(DoseReader(db()).day_apps(INT64_MIN, INT64_MAX), (std::vector<AppScore>{{"player", 60.0}}));
}

TEST_F(DoseStoreTest, WarningsStateIsKept) {
    {
        DoseStore s(db(), {});
        EXPECT_EQ(s.warned_step(), 0);
        EXPECT_FALSE(s.loud_notice("usb").has_value());
        s.set_warned_step(2);
        s.set_loud_notice("usb", {kT0, 101.0, 100.0});
        s.set_loud_notice("usb", {kT0 + 5, 92.5, 85.0});
    }
    DoseStore s(db(), {});
    EXPECT_EQ(s.warned_step(), 2);
    const auto n = s.loud_notice("usb");
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(n->at, kT0 + 5);
    EXPECT_DOUBLE_EQ(n->dba, 92.5);
    EXPECT_DOUBLE_EQ(n->limit_dba, 85.0);
    EXPECT_FALSE(s.loud_notice("bt").has_value());
}

// Each second is shared among the applications by weight; the shares of a
// minute add up to its energy, whatever the weights, and leave the week
// with it.
TEST_F(DoseStoreTest, ShareMinutesAmongApplications) {
    struct Case {
        const char* what;
        std::vector<AppEnergy> weights;
        std::vector<AppEnergy> expected;  // each application's part of one second of kE
    };
    const std::vector<Case> cases = {
        {"ten to one", {{"player", 10}, {"browser", 1}}, {{"player", kE * 10 / 11}, {"browser", kE / 11}}},
        {"one application, two streams", {{"player", 1}, {"player", 3}}, {{"player", kE}}},
        {"none", {}, {{"unknown", kE}}},
        {"nothing above zero", {{"player", 0}, {"browser", -1}}, {{"unknown", kE}}},
        {"a nameless stream", {{"", 1}, {"player", 1}}, {{"unknown", kE / 2}, {"player", kE / 2}}},
        {"a stream ringing out beside one playing", {{"player", 1}, {"browser", 1e-301}}, {{"player", kE}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(db());
        std::filesystem::remove(db() + "-wal");
        DoseStore s(db(), {});
        for (int i = 0; i < 10; ++i) s.add_second(kT0 + i, "usb", kE, 80.0, c.weights);
        const auto shares = DoseReader(db()).app_minutes(INT64_MIN, INT64_MAX);
        ASSERT_EQ(shares.size(), c.expected.size());
        double sum = 0;
        for (const AppMinuteRow& row : shares) {
            const auto it = std::find_if(c.expected.begin(), c.expected.end(), [&](const AppEnergy& e) { return e.app == row.app; });
            ASSERT_NE(it, c.expected.end()) << row.app;
            EXPECT_EQ(row.start, kT0);
            EXPECT_EQ(row.device, "usb");
            EXPECT_NEAR(row.energy_pa2s, 10 * it->energy_pa2s, 1e-12) << row.app;
            sum += row.energy_pa2s;
        }
        EXPECT_NEAR(sum, rows().at(0).energy_pa2s, 1e-12) << "the shares add up to the minute";
        const auto week = s.week_apps(kT0 + 10);
        ASSERT_EQ(week.size(), c.expected.size());
        EXPECT_GE(week.front().energy_pa2s, week.back().energy_pa2s) << "the largest first";
    }

    // Two devices and two minutes, then the first minute leaves the week.
    std::filesystem::remove(db());
    std::filesystem::remove(db() + "-wal");
    DoseStore s(db(), {});
    const std::vector<AppEnergy> player = {{"player", 1}}, browser = {{"browser", 1}};
    s.add_second(kT0, "usb", kE, 80.0, player);
    s.add_second(kT0 + 1, "bt", 2 * kE, 83.0, browser);
    s.add_second(kT0 + 3600, "usb", 3 * kE, 85.0, browser);
    EXPECT_EQ(s.week_apps(kT0 + 3600), (std::vector<AppEnergy>{{"browser", 5 * kE}, {"player", kE}}));
    s.add_second(kT0 + kWeekSeconds, "usb", kE, 80.0, player);
    EXPECT_EQ(s.week_apps(kT0 + kWeekSeconds), (std::vector<AppEnergy>{{"browser", 3 * kE}, {"player", kE}}));
    const auto left = DoseReader(db()).app_minutes(INT64_MIN, INT64_MAX);
    ASSERT_EQ(left.size(), 2u) << "the first minute's shares went with it";
    EXPECT_EQ(left[0].start, kT0 + 3600);
}

// The library's day is shared as the week is: each second's score by the
// weights, a minute a row; a day started over takes its shares with it, and
// a minute's shares leave a day after it.
TEST_F(DoseStoreTest, ShareTheLibrarysDayAmongApplications) {
    DoseStore s(db(), {});
    const std::vector<AppEnergy> ten_to_one = {{"player", 10}, {"browser", 1}};
    for (int i = 0; i < 90; ++i) s.add_day_second(kT0 + i, 2.0, ten_to_one);
    s.add_day_second(kT0 + 90, 0.0, ten_to_one);  // silence adds nothing
    s.add_day_second(kT0 + 91, 1.0);              // no stream explains it
    s.tick(kT0 + 92);
    const auto near = [](const std::vector<AppScore>& got, const std::vector<AppScore>& expected) {
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].app, expected[i].app);
            EXPECT_NEAR(got[i].score, expected[i].score, 1e-9) << got[i].app;
        }
    };
    near(DoseReader(db()).day_apps(INT64_MIN, INT64_MAX), {{"player", 180.0 * 10 / 11}, {"browser", 180.0 / 11}, {"unknown", 1.0}});
    near(DoseReader(db()).day_apps(kT0 + 60, kT0 + 120), {{"player", 60.0 * 10 / 11}, {"browser", 60.0 / 11}, {"unknown", 1.0}});
    EXPECT_TRUE(rows().empty()) << "the week's minutes are the standard's seconds' alone";

    s.start_day_over();
    EXPECT_TRUE(DoseReader(db()).day_apps(INT64_MIN, INT64_MAX).empty()) << "the old day's shares stayed";
    s.add_day_second(kT0 + 100, 1.0, {{{"player", 1}}});
    s.add_day_second(kT0 + 100 + 86400, 3.0, {{{"browser", 1}}});
    s.tick(kT0 + 100 + 86400);
    near(DoseReader(db()).day_apps(INT64_MIN, INT64_MAX), {{"browser", 3.0}});
}

// Databases of each earlier version (as listeners before this one wrote
// them) are taken up in place: their minutes, clock and notices kept, each
// old minute whole as an unknown application's, so that the shares still add
// up; readers read them as they are, before and after.
TEST_F(DoseStoreTest, EveryEarlierVersionIsMigratedInPlace) {
    const char* v1 = R"sql(
        CREATE TABLE minute (start INTEGER NOT NULL CHECK (start % 60 = 0), device TEXT NOT NULL,
            seconds INTEGER NOT NULL CHECK (seconds BETWEEN 1 AND 60), energy REAL NOT NULL CHECK (energy >= 0),
            loudest REAL NOT NULL, PRIMARY KEY (start, device)) WITHOUT ROWID;
        CREATE TABLE state (key TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID;
        CREATE TABLE loud_warning (device TEXT PRIMARY KEY, at INTEGER NOT NULL) WITHOUT ROWID;
        INSERT INTO minute VALUES (1800000000 - 1800000000 % 60, 'usb', 40, 1.6, 88.0);
        INSERT INTO minute VALUES (1800000000 - 1800000000 % 60, 'bt', 20, 0.4, 84.0);
        INSERT INTO state VALUES ('last_second', 1800000000 - 1800000000 % 60 + 39), ('warned_step', 1);
        INSERT INTO loud_warning VALUES ('usb', 1800000000);
        PRAGMA user_version = 1;)sql";
    const char* v2 = R"sql(
        ALTER TABLE loud_warning ADD COLUMN dba REAL NOT NULL DEFAULT 0;
        ALTER TABLE loud_warning ADD COLUMN limit_dba REAL NOT NULL DEFAULT 0;
        UPDATE loud_warning SET dba = 101.5, limit_dba = 100;
        PRAGMA user_version = 2;)sql";
    const char* v3 = R"sql(
        CREATE TABLE app_minute (start INTEGER NOT NULL, device TEXT NOT NULL, app TEXT NOT NULL,
            energy REAL NOT NULL CHECK (energy >= 0), PRIMARY KEY (start, device, app)) WITHOUT ROWID;
        INSERT INTO app_minute (start, device, app, energy) SELECT start, device, 'unknown', energy FROM minute;
        PRAGMA user_version = 3;)sql";
    struct Case {
        const char* what;
        std::vector<const char*> sql;
        double notice_dba;
    };
    for (const Case& c : {Case{"version 1", {v1}, 0.0}, Case{"version 2", {v1, v2}, 101.5},
                          Case{"version 3", {v1, v2, v3}, 101.5}}) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(db());
        std::filesystem::remove(db() + "-wal");
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(db().c_str(), &raw), SQLITE_OK);
        for (const char* sql : c.sql) ASSERT_EQ(sqlite3_exec(raw, sql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(raw);
        {
            const DoseReader before(db());
            EXPECT_NEAR(before.week_energy_pa2s(kT0 + 40), 2.0, 1e-12);
            const auto old = before.app_minutes(INT64_MIN, INT64_MAX);
            ASSERT_EQ(old.size(), 2u);
            EXPECT_EQ(old[0].app, "unknown");
        }

        DoseStore s(db(), {});
        EXPECT_EQ(s.last_second(), kT0 + 39);
        EXPECT_EQ(s.warned_step(), 1);
        ASSERT_TRUE(s.loud_notice("usb").has_value());
        EXPECT_EQ(s.loud_notice("usb")->at, 1'800'000'000);
        EXPECT_DOUBLE_EQ(s.loud_notice("usb")->dba, c.notice_dba);
        const std::vector<AppEnergy> player = {{"player", 1}};
        for (int i = 40; i < 45; ++i) s.add_second(kT0 + i, "usb", kE, 80.0, player);
        const auto r = rows();
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(r[1].device, "usb");
        EXPECT_EQ(r[1].seconds, 45);
        EXPECT_NEAR(r[1].energy_pa2s, 1.6 + 5 * kE, 1e-12);
        const auto shares = DoseReader(db()).app_minutes(INT64_MIN, INT64_MAX);
        ASSERT_EQ(shares.size(), 3u);
        const auto share = [&](const char* device, const char* app) {
            for (const auto& row : shares) {
                if (row.device == device && row.app == app) return row.energy_pa2s;
            }
            return -1.0;
        };
        EXPECT_NEAR(share("bt", "unknown"), 0.4, 1e-12);
        EXPECT_NEAR(share("usb", "unknown"), 1.6, 1e-12);
        EXPECT_NEAR(share("usb", "player"), 5 * kE, 1e-12);
        EXPECT_EQ(s.week_apps(kT0 + 45), (std::vector<AppEnergy>{{"unknown", 2.0}, {"player", 5 * kE}}));
        EXPECT_TRUE(DoseReader(db()).day_apps(INT64_MIN, INT64_MAX).empty()) << "an old day has no shares";
        s.add_day_second(kT0 + 44, 1.5, player);
        s.flush();
        EXPECT_EQ(DoseReader(db()).day_apps(INT64_MIN, INT64_MAX), (std::vector<AppScore>{{"player", 1.5}}));
    }
}

TEST_F(DoseStoreTest, FilesThatAreNotADoseDatabaseAreRefused) {
    const auto refused = [&](const std::string& why) {
        try {
            DoseStore s(db(), {});
            ADD_FAILURE() << why << ": opened";
        } catch (const StoreError& e) {
            EXPECT_NE(std::string(e.what()).find(db()), std::string::npos) << why << ": " << e.what();
        }
    };
    std::ofstream(db()) << "not a database, a line of text that is long enough to be read as a header\n";
    refused("text");
    std::filesystem::remove(db());

    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(db().c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "CREATE TABLE songs (title TEXT)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
    refused("another program's database");
    std::filesystem::remove(db());

    ASSERT_EQ(sqlite3_open(db().c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "PRAGMA user_version = 7", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
    refused("a later version");

    EXPECT_THROW(DoseReader(dir_.file("missing.sqlite")), StoreError);
    // Another program's database is refused by a reader too; one that a
    // listener has made and not yet given its tables reads as an empty week.
    std::filesystem::remove(db());
    ASSERT_EQ(sqlite3_open(db().c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "CREATE TABLE songs (title TEXT)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
    EXPECT_THROW(DoseReader{db()}, StoreError);
    std::filesystem::remove(db());
    std::ofstream{db()};
    const DoseReader just_made(db());
    EXPECT_TRUE(just_made.minutes(INT64_MIN, INT64_MAX).empty());
    EXPECT_TRUE(just_made.app_minutes(INT64_MIN, INT64_MAX).empty());
    EXPECT_EQ(just_made.week_energy_pa2s(kT0), 0.0);
    EXPECT_EQ(just_made.last_second(), std::nullopt);
}

// A damaged file, set aside: it keeps its bytes under PATH.damaged-<UTC
// time>, a fresh database takes its place, and a second damaged file does not
// overwrite the first. Without the option the damage is refused as such.
TEST_F(DoseStoreTest, DamagedFilesAreSetAsideAndANewDatabaseStarts) {
    const auto written = [&] {
        DoseStore s(db(), {});
        // Enough minutes for several pages, so that a page past the first can be damaged.
        for (int m = 0; m < 400; ++m) play(s, kT0 + 60 * m, 1, kE, m % 2 ? "usb" : "a-long-device-name-for-wider-rows");
    };
    const auto file_size = [&] { return std::filesystem::file_size(db()); };
    struct Case {
        const char* what;
        std::function<void()> damage;
    };
    const std::vector<Case> cases = {
        {"cut short", [&] { written(); std::filesystem::resize_file(db(), file_size() / 2); }},
        {"random bytes at 4096", [&] {
             written();
             std::fstream f(db(), std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(4096);
             for (int i = 0; i < 4096; ++i) f.put(static_cast<char>((i * 7919 + 13) & 0xff));
         }},
        {"text", [&] { std::ofstream(db()) << std::string(8192, 'x'); }},
        {"another program's database", [&] {
             sqlite3* raw = nullptr;
             sqlite3_open(db().c_str(), &raw);
             sqlite3_exec(raw, "CREATE TABLE songs (title TEXT)", nullptr, nullptr, nullptr);
             sqlite3_close(raw);
         }},
    };
    std::set<std::string> aside;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(db());
        std::filesystem::remove(db() + "-wal");
        c.damage();
        const auto bytes = file_size();
        if (std::string(c.what) != "another program's database") {
            EXPECT_THROW(DoseStore(db(), {}), StoreDamaged);
        }
        DoseStore s(db(), {.set_aside_damaged = true});
        ASSERT_TRUE(s.set_aside().has_value());
        EXPECT_EQ(s.set_aside()->rfind(db() + ".damaged-", 0), 0u) << *s.set_aside();
        EXPECT_EQ(std::filesystem::file_size(*s.set_aside()), bytes) << "kept as it was";
        EXPECT_TRUE(aside.insert(*s.set_aside()).second) << "an earlier one overwritten";
        EXPECT_FALSE(s.last_second().has_value()) << "a new database";
        play(s, kT0, 3);
        EXPECT_NEAR(DoseReader(db()).week_energy_pa2s(kT0 + 3), 3 * kE, 1e-12);
    }
    DoseStore fine(db(), {.set_aside_damaged = true});
    EXPECT_FALSE(fine.set_aside().has_value()) << "a sound database stays where it is";
}

}  // namespace
}  // namespace ovra::dose
