// A saved day between processes, through the built ovra-ep: one writer at a
// time (a run keeps its day from start to end, and every other writer is
// refused, naming it), a damaged file recovered by `history reset`, and a day
// older than 24 hours said to be over and started afresh.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <regex>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ovra_ep.h"
#include "tool_fixture.h"

namespace {

using namespace tool_test;
using namespace std::chrono_literals;

constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

class SavedDay : public ToolTest {};

// While a long meter run keeps the day, every other writer is refused with
// one message naming it; nothing is written; once it ends, the day is free.
TEST_F(SavedDay, ARunKeepsItsDayUntilItEnds) {
    write_tone(at("t.wav"), kWav16, 48000, 2, 0.479, 10);
    ASSERT_EQ(run({"meter", "t.wav", "--history", "day.bin", "--start", "2026-05-05T05:05:05"}).code, 0);
    const std::string before = read_file(at("day.bin"));
    const pid_t pid = start({"meter", "t.wav", "--for", "300d", "--history", "day.bin"}, at("out"), at("err"));
    const std::string named = std::to_string(pid) + " meter\n";
    for (int i = 0; i < 500 && read_file(at("day.bin.lock")) != named; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(read_file(at("day.bin.lock")), named);
    const auto names = listing();

    const std::string keeper = "kept by ovra-ep meter (pid " + std::to_string(pid) + ")";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"meter", "t.wav", "--history", "day.bin"},
          {"demo", "--for", "6s", "--history", "day.bin"},
          {"listen", "--history", "day.bin"},
          {"history", "pause", "day.bin"},
          {"history", "reset", "day.bin"}}) {
        const Result r = run(args);
        EXPECT_EQ(r.code, 2) << args[0] << " " << args[1];
        EXPECT_NE(r.err.find("day.bin: the day is " + keeper), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("try again once it has ended"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(read_file(at("day.bin")), before);
        EXPECT_EQ(listing(), names);
    }

    ::kill(pid, SIGINT);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
    EXPECT_FALSE(fs::exists(at("day.bin.lock")));
    EXPECT_EQ(run({"history", "pause", "day.bin"}).out, "day.bin: updates paused\n");
    EXPECT_EQ(read_history(at("day.bin")).enable, 0);
}

// A damaged day, of the wrong size or refused by the block check: `history
// reset` keeps it beside it as FILE.damaged-<UTC time>, a name of its own
// each time, and starts a fresh day; every other command refuses it (status:
// nothing else to show), says what to do, and leaves it as it is.
TEST_F(SavedDay, ADamagedDayIsKeptAsideByResetAndRefusedByTheRest) {
    write_tone(at("t.wav"), kWav16, 48000, 2, 0.479, 6);
    ASSERT_EQ(run({"history", "reset", "good.bin", "--at", "2026-05-05T05:00"}).code, 0);
    const std::string good = read_file(at("good.bin"));
    std::string bad_cursor = good;
    const int32_t cursor = 600;
    std::memcpy(bad_cursor.data() + offsetof(EP_History, slot_pos), &cursor, sizeof cursor);
    const struct {
        const char* name;
        std::string bytes;
        const char* fault;
    } damages[] = {
        {"short", good.substr(0, 2000), "2000 bytes; a history file is exactly 2624 bytes"},
        {"cursor", bad_cursor, "not a usable history: slot cursor 600 is outside 0..599"},
    };
    const struct {
        std::vector<std::string> args;
        int code;
    } refusing[] = {
        {{"history", "pause", "day.bin"}, 2}, {{"history", "resume", "day.bin"}, 2}, {{"history", "day.bin"}, 2},
        {{"status", "--history", "day.bin"}, 1},  // it read nothing
        {{"meter", "t.wav", "--history", "day.bin"}, 2},
        {{"listen", "--history", "day.bin"}, 2},  // refused before it looks for a sound server
    };
    const std::regex kept_as("day\\.bin: damaged \\(.*\\); kept as (day\\.bin\\.damaged-[0-9]{8}T[0-9]{6}Z(-[0-9]+)?)\n"
                             "day\\.bin: a fresh day from 2026-05-05T06:00:00\\+00:00\n");
    std::map<std::string, std::string> kept;  // each name kept as, and what was damaged
    for (const auto& d : damages) {
        SCOPED_TRACE(d.name);
        write_file(at("day.bin"), d.bytes);
        const auto names = listing();
        for (const auto& [args, code] : refusing) {
            const Result r = run(args);
            EXPECT_EQ(r.code, code) << args[0];
            EXPECT_NE(r.err.find("day.bin: " + std::string(d.fault) +
                                 "; `ovra-ep history reset day.bin` starts a fresh day and keeps this file as "
                                 "day.bin.damaged-<UTC time>"),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(read_file(at("day.bin")), d.bytes);
            EXPECT_EQ(listing(), names);
        }

        // Each damaged day is kept under a name of its own: the one before
        // (within the same second too) stays as it was.
        const Result reset = run({"history", "reset", "day.bin", "--at", "2026-05-05T06:00"});
        ASSERT_EQ(reset.code, 0) << reset.err;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(reset.out, m, kept_as)) << reset.out;
        EXPECT_NE(reset.out.find("(" + std::string(d.fault) + ")"), std::string::npos) << reset.out;
        EXPECT_TRUE(kept.emplace(m[1], d.bytes).second) << m[1] << " kept twice";
        EXPECT_EQ(run({"status", "--history", "day.bin"}).code, 0);
    }
    EXPECT_EQ(kept.size(), std::size(damages));
    for (const auto& [name, bytes] : kept) EXPECT_EQ(read_file(at(name)), bytes) << name;

    // Through a symlink the target is the damaged file, kept beside itself.
    fs::create_directories(at("real"));
    write_file(at("real/day.bin"), "short");
    fs::create_symlink("real/day.bin", at("link.bin"));
    const Result link = run({"history", "reset", "link.bin"});
    ASSERT_EQ(link.code, 0) << link.err;
    const std::size_t as = link.out.find("kept as real/day.bin.damaged-");
    ASSERT_NE(as, std::string::npos) << link.out;
    EXPECT_EQ(read_file(at(link.out.substr(as + 8, link.out.find('\n', as) - as - 8))), "short");
    EXPECT_TRUE(fs::is_symlink(at("link.bin")));
    EXPECT_EQ(fs::file_size(at("real/day.bin")), sizeof(EP_History));

    // What is not a history file at all is still not reset's to replace.
    fs::create_directories(at("dir.bin"));
    const Result dir = run({"history", "reset", "dir.bin"});
    EXPECT_EQ(dir.code, 2);
    for (const auto& e : fs::directory_iterator(at("")))
        EXPECT_EQ(e.path().filename().string().rfind("dir.bin.damaged", 0), std::string::npos) << e.path();
}

// A day whose last update lies more than 24 hours before the run's first is
// over: the library would start the history over at that update. Said so,
// and a new day starts at the run's start; a shorter gap continues the day
// without the library starting it over (its log has no reset).
TEST_F(SavedDay, ADayOlderThanADayIsSaidToBeOver) {
    write_tone(at("t.wav"), kWav16, 48000, 2, 0.479, 12);
    enum class Then { keeps_the_old_hour, goes_on, over, over_paused };
    const struct {
        const char* name;
        const char* start;  // the second run's; the first one's last update is 2026-05-05T05:00:12
        Then then;
    } cases[] = {
        {"23 hours later", "2026-05-06T04:00:12", Then::keeps_the_old_hour},
        {"its first update 24 hours later", "2026-05-06T05:00:11", Then::goes_on},
        {"its first update 24 hours and a step later", "2026-05-06T05:00:12", Then::over},
        {"three days later", "2026-05-08T12:00:00", Then::over},
        {"three days later, paused", "2026-05-08T12:00:00", Then::over_paused},
    };
    const auto alone = nlohmann::json::parse(run({"meter", "t.wav", "--json", "--start", "2026-05-08T12:00:00"}).out);
    const int64_t fresh = alone["day"]["energy_score"];
    ASSERT_GT(fresh, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run({"meter", "t.wav", "--history", "day.bin", "--start", "2026-05-05T05:00:00", "--fresh-day"}).code, 0);
        ASSERT_EQ(read_history(at("day.bin")).last_time.second, 12);
        if (c.then == Then::over_paused) {
            ASSERT_EQ(run({"history", "pause", "day.bin"}).code, 0);
        }
        const Result r = run({"meter", "t.wav", "--history", "day.bin", "--start", c.start, "--log", "lib.log"});
        ASSERT_EQ(r.code, 0) << r.err;
        const bool over = c.then == Then::over || c.then == Then::over_paused;
        const bool said = r.err.find("the day in day.bin is over: its last update, 2026-05-05T05:00:12+00:00, is 24 "
                                     "hours or more before the run's start, " + std::string(c.start) + "+00:00") !=
                          std::string::npos;
        EXPECT_EQ(said, over) << r.err;
        const EP_History day = read_history(at("day.bin"));
        switch (c.then) {
            case Then::keeps_the_old_hour: EXPECT_GT(day.energy_score, fresh); [[fallthrough]];
            case Then::goes_on:
                // Continued, and not started over by the library either.
                EXPECT_EQ(read_file(at("lib.log")).find("ovra_ep_reset"), std::string::npos);
                break;
            case Then::over: EXPECT_EQ(day.energy_score, fresh) << "the new day holds the run alone"; break;
            case Then::over_paused:
                EXPECT_EQ(day.enable, 0) << "the pause ended with the day";
                EXPECT_EQ(day.energy_score, 0);
                EXPECT_EQ(day.last_time.day, 8);
                break;
        }
    }
}

}  // namespace
