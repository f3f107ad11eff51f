// How every run opens a day: a saved day goes on, or is over after 24 hours
// and a step, a pause outlasts the day it was set in, and a damaged file
// refuses the run or is moved aside, as the run asks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "day/day_start.h"
#include "day/history_file.h"
#include "session/library_log.h"
#include "time/civil_time.h"

namespace {

namespace fs = std::filesystem;
using namespace ovra::tool;

// A day whose last update is at `last` (civil seconds), paused or not.
EP_History day_at(StandardSeconds last, bool paused) {
    const LibraryLog quiet;
    EP_History day{};
    Ovra_EP_Reset(&day);
    const EP_DateTime when = to_date_time(last);
    Ovra_EP_Hearing_History_update(360.0f, &when, &day);
    if (paused) Ovra_EP_SetPar(&day, 0);
    return day;
}

constexpr StandardSeconds kLast = 1'800'000'004 / 6 * 6;  // on a step

TEST(DayStart, ASavedDayGoesOnOrIsOverAndItsPauseOutlastsIt) {
    const struct {
        const char* what;
        bool saved, paused, fresh_asked;
        StandardSeconds start;
        bool fresh, over, paused_after;
    } cases[] = {
        {"nothing saved", false, false, false, kLast, true, false, false},
        {"an hour later", true, false, false, kLast + 3600, false, false, false},
        {"its first update 24 hours later", true, false, false, kLast + 86399, false, false, false},
        {"its first update 24 hours and a step later", true, false, false, kLast + 86400, true, true, false},
        {"over, paused", true, true, false, kLast + 3 * 86400, true, true, true},
        {"paused, going on", true, true, false, kLast + 60, false, false, true},
        {"a fresh day asked for", true, true, true, kLast + 3 * 86400, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<EP_History> saved =
            c.saved ? std::optional<EP_History>(day_at(kLast, c.paused)) : std::nullopt;
        const DayStart s = day_start(saved, c.start, c.fresh_asked);
        EXPECT_EQ(s.fresh, c.fresh);
        EXPECT_EQ(s.over, c.over);
        // The run's day as the session leaves it: the saved one, or a fresh one.
        EP_History day = s.fresh ? EP_History{} : *saved;
        if (s.fresh) {
            const LibraryLog quiet;
            Ovra_EP_Reset(&day);
        }
        carry_pause(s, day);
        EXPECT_EQ(day.enable == 0, c.paused_after);
    }
}

TEST(DayStart, TheDayThatIsOverIsSaidOnce) {
    const EP_History going = day_at(kLast, false), paused = day_at(kLast, true);
    const std::string last = format_local_time(kLast);
    EXPECT_EQ(day_over_words("day.bin", going),
              "the day in day.bin is over: its last update, " + last + ", is 24 hours or more ago; a new day starts");
    EXPECT_EQ(day_over_words("day.bin", paused, kLast + 86400),
              "the day in day.bin is over: its last update, " + last + ", is 24 hours or more before the run's start, " +
                  format_local_time(kLast + 86400) +
                  "; a new day starts, its updates paused as the old day's were (ovra-ep history resume day.bin)");
}

class DayStartFiles : public ::testing::Test {
public:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("day_start_test." + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string at(const std::string& name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

TEST_F(DayStartFiles, ADamagedDayRefusesTheRunOrIsMovedAside) {
    for (const bool starts_fresh : {false, true}) {
        SCOPED_TRACE(starts_fresh);
        std::ofstream(at("day.bin")) << "not a day";
        if (!starts_fresh) {
            EXPECT_THROW(open_day(at("day.bin"), "meter", false), DamagedHistory);
            EXPECT_FALSE(fs::exists(at("day.bin.lock"))) << "the lock goes with the refused run";
            continue;
        }
        OpenDay day = open_day(at("day.bin"), "listen", true);
        EXPECT_FALSE(day.saved.has_value());
        EXPECT_NE(day.damaged.find("9 bytes"), std::string::npos) << day.damaged;
        EXPECT_TRUE(fs::exists(at("day.bin"))) << "kept in place until the run goes on";
        const auto kept = keep_damaged_day(day);
        ASSERT_TRUE(kept.has_value());
        EXPECT_EQ(kept->rfind(at("day.bin.damaged-"), 0), 0u) << *kept;
        EXPECT_TRUE(fs::exists(*kept));
        EXPECT_FALSE(fs::exists(at("day.bin")));
    }
}

TEST_F(DayStartFiles, AnUndamagedDayIsReadUnderItsLock) {
    save_history(at("day.bin"), day_at(kLast, false));
    OpenDay day = open_day(at("day.bin"), "meter", true);
    ASSERT_TRUE(day.saved.has_value());
    EXPECT_EQ(from_date_time(day.saved->last_time), kLast);
    EXPECT_FALSE(keep_damaged_day(day).has_value());
    EXPECT_TRUE(fs::exists(at("day.bin.lock")));
    EXPECT_TRUE(fs::exists(at("day.bin")));
}

}  // namespace
