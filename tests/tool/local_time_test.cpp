// Times through the built ovra-ep in zones with daylight saving: --start and
// --at read as the wall clock (or with an offset), the saved day on the zone's
// standard time as a listening host keeps it, and every time shown or written
// in JSON local with its offset, on both nights of the year.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tool_fixture.h"

namespace {

using namespace tool_test;

constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

class LocalTime : public ToolTest {
protected:
    nlohmann::json json_of(const std::vector<std::string>& args) {
        const Result r = run(args);
        EXPECT_EQ(r.code, 0) << r.err;
        return r.code == 0 ? nlohmann::json::parse(r.out) : nlohmann::json{};
    }
};

// A summer evening: the day saved at the time the wall clock shows, on the
// library's standard time (an hour behind it), and shown as the wall clock.
TEST_F(LocalTime, ASummerStartIsTheWallClock) {
    const struct {
        const char* zone;
        std::vector<std::string> run;
        const char* shown;  // the day's last update
        int standard_hour;  // in the saved block
    } cases[] = {
        {"Australia/Sydney", {"meter", "t.wav", "--start", "2026-12-31T22:16:00"}, "2026-12-31T22:16:30+11:00", 21},
        {"Europe/Berlin", {"demo", "--signal", "tone", "--for", "30s", "--start", "2026-07-01T22:16"},
         "2026-07-01T22:16:30+02:00", 21},
        {"America/New_York", {"meter", "t.wav", "--start", "2026-07-01T22:16:00"}, "2026-07-01T22:16:30-04:00", 21},
    };
    write_tone(at("t.wav"), kWav16, 48000, 2, 0.479, 30);
    for (const auto& c : cases) {
        zone = c.zone;
        std::vector<std::string> args = c.run;
        args.insert(args.end(), {"--history", "day.bin", "--fresh-day"});
        const Result r = run(args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out.find(std::string("day as of ") + c.shown + "\n"), std::string::npos) << r.out;

        const EP_History saved = read_history(at("day.bin"));
        EXPECT_EQ(saved.last_time.hour, c.standard_hour) << c.zone;
        EXPECT_EQ(saved.last_time.minute, 16);
        EXPECT_EQ(saved.last_time.second, 30);

        const Result status = run({"status", "--history", "day.bin"});
        EXPECT_EQ(status.out.rfind(std::string("day as of ") + c.shown + ":", 0), 0u) << status.out;
        EXPECT_EQ(json_of({"status", "--history", "day.bin", "--json"})["last_time"], c.shown);
        EXPECT_EQ(json_of({"history", "day.bin", "--json"})["last_time"], c.shown);
        EXPECT_NE(run({"history", "day.bin"}).out.find(std::string("last update   ") + c.shown), std::string::npos);
    }
}

// Per-second rows across the change of the clocks: each second once, with
// the offset it was on the wall clock with.
TEST_F(LocalTime, JsonTimesCarryTheirOffsetOverBothNights) {
    const struct {
        const char* zone;
        const char* start;
        const char* rows[3];
        const char* day;  // the last update: the step after the one the audio ends in
    } cases[] = {
        {"Europe/Berlin", "2026-10-25T02:59:58",
         {"2026-10-25T02:59:59+02:00", "2026-10-25T02:00:00+01:00", "2026-10-25T02:00:01+01:00"},
         "2026-10-25T02:00:06+01:00"},
        {"Europe/Berlin", "2026-03-29T01:59:58",
         {"2026-03-29T01:59:59+01:00", "2026-03-29T03:00:00+02:00", "2026-03-29T03:00:01+02:00"},
         "2026-03-29T03:00:06+02:00"},
        {"Australia/Sydney", "2026-04-05T02:59:58+11:00",
         {"2026-04-05T02:59:59+11:00", "2026-04-05T02:00:00+10:00", "2026-04-05T02:00:01+10:00"},
         "2026-04-05T02:00:06+10:00"},
        {"America/New_York", "2026-03-08T01:59:58",
         {"2026-03-08T01:59:59-05:00", "2026-03-08T03:00:00-04:00", "2026-03-08T03:00:01-04:00"},
         "2026-03-08T03:00:06-04:00"},
    };
    write_tone(at("t.wav"), kWav16, 48000, 2, 0.243, 3);
    for (const auto& c : cases) {
        zone = c.zone;
        const auto doc = json_of({"meter", "t.wav", "--per-second", "--json", "--start", c.start});
        const auto& rows = doc["per_second"];
        ASSERT_EQ(rows.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(rows[i]["time"], c.rows[i]) << c.zone;
        EXPECT_EQ(doc["day"]["last_time"], c.day);
    }
}

// A day metered into the autumn night and continued after the change lines
// up to the second: the first run's last second and the next one's first
// are neighbours, the day adds up, and the repeated hour's first pass, now
// behind the day, is refused.
TEST_F(LocalTime, AContinuationLinesUpAcrossTheAutumnNight) {
    zone = "Europe/Berlin";
    write_tone(at("t.wav"), kWav16, 48000, 2, 0.479, 30);
    // 02:40 summer time, half an hour: it ends at 03:10 summer time, 02:10 winter time.
    const auto first = json_of({"meter", "t.wav", "--repeat", "60", "--history", "day.bin", "--per-second", "--json",
                                "--start", "2026-10-25T02:40"});
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first["per_second"].front()["time"], "2026-10-25T02:40:01+02:00");
    EXPECT_EQ(first["per_second"].back()["time"], "2026-10-25T02:10:00+01:00");
    EXPECT_EQ(first["day"]["last_time"], "2026-10-25T02:10:00+01:00");
    const EP_History after_first = read_history(at("day.bin"));

    const Result again = run({"meter", "t.wav", "--history", "day.bin", "--start", "2026-10-25T02:10"});
    EXPECT_EQ(again.code, 2);
    EXPECT_NE(again.err.find("--start 2026-10-25T02:10:00+02:00 is before the last update of day.bin "
                             "(2026-10-25T02:10:00+01:00)"),
              std::string::npos)
        << again.err;

    for (const char* start : {"2026-10-25T02:10:00+01:00", ""}) {  // named, and where the day left off
        write_file(at("day.bin"), std::string(reinterpret_cast<const char*>(&after_first), sizeof after_first));
        std::vector<std::string> args = {"meter", "t.wav", "--repeat", "60", "--history", "day.bin", "--per-second",
                                         "--json"};
        if (*start != '\0') args.insert(args.end(), {"--start", start});
        const auto next = json_of(args);
        ASSERT_FALSE(next.empty());
        EXPECT_EQ(next["per_second"].front()["time"], "2026-10-25T02:10:01+01:00") << start;
        EXPECT_EQ(next["day"]["last_time"], "2026-10-25T02:40:00+01:00");
        // The same half hour again: the day twice the first's, but for the
        // fresh day's first update, which drops its score.
        EXPECT_EQ(next["day"]["energy_score"].get<int64_t>(), 2 * after_first.energy_score) << start;
    }
}

// A fresh day at a time with an offset or as the wall clock shows it, the
// repeated hour's first pass; a time the clocks skip, refused by name.
TEST_F(LocalTime, HistoryResetAtTakesAnOffset) {
    zone = "Europe/Berlin";
    const struct {
        const char* at;
        const char* shown;
        int standard_hour, standard_minute;
    } cases[] = {
        {"2026-10-25T02:30", "2026-10-25T02:30:00+02:00", 1, 30},
        {"2026-10-25T02:30+01:00", "2026-10-25T02:30:00+01:00", 2, 30},
        {"2026-10-25T02:30Z", "2026-10-25T03:30:00+01:00", 3, 30},
        {"2026-07-01T12:00", "2026-07-01T12:00:00+02:00", 11, 0},
    };
    write_tone(at("t.wav"), kWav16, 48000, 2, 0.479, 1);
    ASSERT_EQ(run({"meter", "t.wav", "--history", "day.bin"}).code, 0);
    for (const auto& c : cases) {
        const Result r = run({"history", "reset", "day.bin", "--at", c.at});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, std::string("day.bin: a fresh day from ") + c.shown + "\n");
        const EP_History day = read_history(at("day.bin"));
        EXPECT_EQ(day.last_time.hour, c.standard_hour) << c.at;
        EXPECT_EQ(day.last_time.minute, c.standard_minute) << c.at;
        EXPECT_EQ(json_of({"status", "--history", "day.bin", "--json"})["last_time"], c.shown);
    }
}

TEST_F(LocalTime, ATimeTheClocksSkipIsRefused) {
    zone = "Europe/Berlin";
    write_tone(at("t.wav"), kWav16, 48000, 2, 0.479, 1);
    ASSERT_EQ(run({"meter", "t.wav", "--history", "kept.bin"}).code, 0);
    const std::string kept = read_file(at("kept.bin"));
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"meter", "t.wav", "--history", "new.bin", "--start", "2026-03-29T02:30"},
         "ovra-ep: --start: '2026-03-29T02:30' is not on the local clock (it goes from 02:00 to 03:00 that night)"},
        {{"demo", "--for", "10s", "--start", "2026-03-29T02:00"}, "ovra-ep: --start: '2026-03-29T02:00' is not"},
        {{"history", "reset", "kept.bin", "--at", "2026-03-29T02:59:59"},
         "ovra-ep: --at: '2026-03-29T02:59:59' is not on the local clock"},
    };
    const auto before = listing();
    for (const auto& c : cases) {
        const Result r = run(c.args);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(listing(), before);
    EXPECT_EQ(read_file(at("kept.bin")), kept);
}

}  // namespace
