// What a listening host prints: the minute's summary, in which the wall
// clock's seconds count, so the time without audio is silence, not left out;
// each line's time, the local clock (JSON: with its offset) on both sides of
// the autumn change; and what the sound server link tells, in words, each
// failure with its reason.
#include <gtest/gtest.h>
#include <stdio.h>

#include <cmath>
#include <cstdio>
#include <iterator>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "local_zone.h"
#include "ovra_ep.h"
#include "output/live_report.h"
#include "time/civil_time.h"

namespace {

using ovra::tool::SecondScore;

TEST(MinuteSummary, TimeWithoutAudioCountsAsSilence) {
    // The weighted level 0.5 and the score 5 are exact in binary, and the level squares to 0.25,
    // so the comparisons below need no tolerance.
    const std::vector<SecondScore> thirty_loud(30, SecondScore{0.0, 0.5f, 5.0f});
    // Thirty metered seconds hold a sum of 30 × 0.25 = 7.5. Over a wall time of 60 s that averages
    // to 7.5 / 60 = 0.125, and the score to 150 / 60 = 2.5. A wall time of 0 can't be divided by,
    // so the 30 metered seconds are the divisor and the averages stay at 0.25 and 5.
    const struct {
        double wall;
        double mean_square, score;
    } cases[] = {
        {30.0, 0.25, 5.0},   // audio all the time
        {60.0, 0.125, 2.5},  // half the minute without audio
        {0.0, 0.25, 5.0},    // a clock that did not move: the seconds metered stand
    };
    for (const auto& c : cases) {
        const auto m = ovra::tool::summarize_minute(0, c.wall, thirty_loud);
        EXPECT_DOUBLE_EQ(m.mean_square, c.mean_square) << c.wall;
        EXPECT_DOUBLE_EQ(m.score_per_second, c.score) << c.wall;
    }
    // With no second metered at all the minute is plain silence: the mean must come out as 0, not
    // as a division of nothing by nothing.
    EXPECT_EQ(ovra::tool::summarize_minute(0, 60.0, {}).mean_square, 0.0);
}

// What the lines print, captured.
template <class Print>
std::string printed(Print&& print) {
    // The stream allocates this buffer and may move it as it grows. The pointer and the size are
    // only valid after a flush or the close, so the string is built after fclose; the buffer then
    // belongs to the caller, who frees it.
    char* text = nullptr;
    std::size_t size = 0;
    FILE* out = ::open_memstream(&text, &size);
    print(out);
    std::fclose(out);
    std::string s(text, size);
    std::free(text);
    return s;
}

TEST(LiveLines, TheirTimeIsTheLocalClock) {
    // The zone has to be in place before anything is printed and stay for the whole test, as the
    // expected clocks and offsets hold for it alone.
    const tool_test::LocalZone zone("Europe/Berlin");
    // 2026-10-25, 00:59:59 and 01:00:00 UTC: the clocks go back from 03:00 to 02:00.
    const struct {
        // The two instants are one second apart, yet the local clock falls from 02:59:59 to
        // 02:00:00. In JSON the offset, +02:00 and then +01:00, keeps their order readable.
        int64_t utc;
        const char* clock;  // a text line's
        const char* time;   // a JSON line's
    } cases[] = {
        {1792889999, "02:59:59", "2026-10-25T02:59:59+02:00"},
        {1792890000, "02:00:00", "2026-10-25T02:00:00+01:00"},
    };
    const EP_History day{};
    for (const auto& c : cases) {
        // The print functions take the converted time, not the UTC count, so the conversion comes
        // first. The tests below pass small numbers directly: 75 reads as 00:01:15 in UTC.
        const auto at = ovra::tool::standard_from_utc(c.utc);
        for (const bool json : {false, true}) {
            // The order matters: the loop below takes index 0 for the second's line, whose text
            // shows seconds, and the other two for lines that stop at the minute.
            const std::string lines[] = {
                printed([&](FILE* out) { ovra::tool::print_second(out, json, at, SecondScore{0.0, 0.5f, 1.25f}, 90.0); }),
                printed([&](FILE* out) {
                    ovra::tool::print_minute(out, json, ovra::tool::summarize_minute(at, 60.0, {}), day);
                }),
                printed([&](FILE* out) { ovra::tool::print_level_change(out, json, at, 0, 1, day); }),
            };
            for (std::size_t i = 0; i < std::size(lines); ++i) {
                const std::string& line = lines[i];
                if (json) {
                    // A line that isn't one whole JSON value makes parse throw, which fails the
                    // test as well.
                    EXPECT_EQ(nlohmann::json::parse(line)["time"], c.time) << line;
                } else {
                    // The second's line shows the seconds, the others the minute.
                    const std::string clock = std::string(c.clock).substr(0, i == 0 ? 8 : 5) + "  ";
                    // Searching backwards from position 0 can only match at the start, so this is
                    // a starts-with check. The two spaces in the prefix matter: "02:59  " doesn't
                    // match a line that begins with "02:59:59".
                    EXPECT_EQ(line.rfind(clock, 0), 0u) << line;
                }
            }
        }
    }
}

// The minute line says the span it covers and lines up, silent or not.
TEST(MinuteLine, SaysItsSpanAndLinesUp) {
    const tool_test::LocalZone zone("UTC");
    EP_History day{};
    day.percent = 7;
    // A mean square is a power, so 0.01 reads as 10 · log10(0.01) = -20.0 dBFS, and 0 has no
    // logarithm and reads as silence, padded to the same width. The score is cut to four decimals,
    // 0.078125 to 0.0781, and a span of 23.2 s is named in whole seconds.
    const struct {
        double seconds, mean_square, score;
        const char* line;
    } cases[] = {
        {60.0, 0.01, 0.078125, "00:00  last minute   -20.0 dBFS weighted  score 0.0781 a second  day   7%  level low\n"},
        {60.0, 0.0, 0.0, "00:00  last minute  silence              score 0.0000 a second  day   7%  level low\n"},
        {23.2, 0.01, 0.0, "00:00  last 23 s     -20.0 dBFS weighted  score 0.0000 a second  day   7%  level low\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(printed([&](FILE* out) {
                      ovra::tool::print_minute(out, false, ovra::tool::MinuteSummary{0, c.seconds, c.mean_square, c.score},
                                               day);
                  }),
                  c.line);
    }
}

// With the standard's part: the minute's level in dBA (said estimated when the
// device is uncalibrated), the week's percentage and the application that
// gave most of the minute, in text and JSON.
TEST(MinuteLine, AddsTheMinutesLevelAndTheWeek) {
    const tool_test::LocalZone zone("UTC");
    EP_History day{};
    // The values are chosen to round both ways: 83.04 to 83.0, 64.96 to 65.0. A silent minute
    // drops the "(est.)" even though its device is uncalibrated, since there is no level to
    // estimate, and the week may pass 100 %.
    const struct {
        ovra::tool::StandardMinute standard;
        const char* tail;  // the text line's end
    } cases[] = {
        {{83.04, 12.5, true}, "level low   83.0 dBA  week  12.50%\n"},
        {{64.96, 0.031, false}, "level low   65.0 dBA (est.)  week   0.03%\n"},
        {{-INFINITY, 150.0, false}, "level low  silence  week 150.00%\n"},
        {{83.04, 12.5, true, "Firefox", 0.724}, "level low   83.0 dBA  week  12.50%  mostly Firefox (72 %)\n"},
    };
    for (const auto& c : cases) {
        const ovra::tool::MinuteSummary m{0, 60.0, 0.01, 0.0, c.standard};
        const std::string text = printed([&](FILE* out) { ovra::tool::print_minute(out, false, m, day); });
        // Only the tail is compared, as the test above covers the start of the line. If "level
        // low" were absent, substr would throw on the position find returns.
        EXPECT_EQ(text.substr(text.find("level low")), c.tail);
        const auto j = nlohmann::json::parse(printed([&](FILE* out) { ovra::tool::print_minute(out, true, m, day); }));
        // JSON keeps the values unrounded: 0.031 here, where the text shows 0.03.
        EXPECT_EQ(j["week_percent"], c.standard.week_percent);
        EXPECT_EQ(j["calibrated"], c.standard.calibrated);
        if (std::isfinite(c.standard.laeq_dba)) {
            EXPECT_EQ(j["laeq_dba"], c.standard.laeq_dba);
        } else {
            // JSON has no infinity, so the level of a silent minute is written as null.
            EXPECT_TRUE(j["laeq_dba"].is_null());
        }
        // Without an application the key is left out altogether, not written as null.
        if (c.standard.top_app.empty()) {
            EXPECT_FALSE(j.contains("app")) << j;
        } else {
            EXPECT_EQ(j["app"], c.standard.top_app);
            // The share 0.724 becomes a percentage by a floating-point product, so it is compared
            // with a small tolerance.
            EXPECT_NEAR(j["app_percent"].get<double>(), 72.4, 1e-9);
        }
    }
}

// A second's line carries what meter's per-second rows carry: the weighted
// level, the score and the standard's dBA, silence said as such in text and
// null in JSON.
TEST(SecondLine, CarriesMetersColumns) {
    const tool_test::LocalZone zone("UTC");
    // The dBA has three states: a level, minus infinity for a silent second, and no value. Text
    // tells the last two apart, by "silence" or by ending the line after the score; JSON writes
    // null for both.
    const struct {
        SecondScore second;
        std::optional<double> dba;
        const char* line;
    } cases[] = {
        {{0.0, 0.1f, 0.5f}, 83.04, "00:00:07    -20.00 dBFS weighted  score 0.5       83.0 dBA\n"},
        {{0.0, 0.0f, 0.0f}, -INFINITY, "00:00:07  silence                 score 0         silence\n"},
        {{0.0, 0.1f, 0.5f}, std::nullopt, "00:00:07    -20.00 dBFS weighted  score 0.5\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(printed([&](FILE* out) { ovra::tool::print_second(out, false, 7, c.second, c.dba); }), c.line);
        const auto j =
            nlohmann::json::parse(printed([&](FILE* out) { ovra::tool::print_second(out, true, 7, c.second, c.dba); }));
        EXPECT_EQ(j["event"], "second");
        EXPECT_EQ(j["weighted_rms"], c.second.rms);
        EXPECT_EQ(j["score"], c.second.score);
        if (c.second.rms > 0) {
            // The level is an amplitude, so 0.1 gives 20 · log10(0.1) = -20 dB. As a float, 0.1 is
            // slightly off, hence the tolerance.
            EXPECT_NEAR(j["weighted_dbfs"].get<double>(), -20.0, 1e-5);
        } else {
            EXPECT_TRUE(j["weighted_dbfs"].is_null());
        }
        // Presence is tested before the value is read, as reading an empty optional is undefined.
        if (c.dba && std::isfinite(*c.dba)) {
            EXPECT_EQ(j["dba"], *c.dba);
        } else {
            EXPECT_TRUE(j["dba"].is_null()) << j;
        }
    }
}

// The level of a loud second reads above its limit, however little above.
TEST(LoudLine, ReadsAboveTheLimit) {
    const tool_test::LocalZone zone("UTC");
    // One decimal is used unless the text would then not read above the limit; further decimals
    // are added until it does. 100.04 over 100 would read "100.0", so it becomes "100.04", and
    // 100.0004 needs four decimals. 99.96 over 99.9 stays at one, since rounding up to "100.0"
    // already reads above.
    const struct {
        double dba, limit;
        const char* level;
        const char* limit_text;
    } cases[] = {
        {93.24, 85.0, "93.2", "85"},
        {100.04, 100.0, "100.04", "100"},
        {100.0004, 100.0, "100.0004", "100"},
        {92.54, 92.5, "92.54", "92.5"},
        {99.96, 99.9, "100.0", "99.9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ovra::tool::above_text(c.dba, c.limit), c.level) << c.dba;
        EXPECT_EQ(ovra::tool::limit_text(c.limit), c.limit_text);
    }
    const ovra::dose::LoudSecond loud{"bt", 75, 100.04, 100.0};
    EXPECT_EQ(printed([&](FILE* out) { ovra::tool::print_loud_second(out, false, 75, "bt_sink", loud); }),
              "00:01:15  loud: bt_sink played a second at 100.04 dBA, above the limit of 100 dBA\n");
}

TEST(DoseEvents, AreLinesAndJsonObjects) {
    const tool_test::LocalZone zone("UTC");
    // The step counts whole weekly doses, so 2 is told as 200 %, next to the exact percentage of
    // 201.5.
    const ovra::dose::DoseStepReached step{2, 201.5};
    // The event carries the device's key, while the sink's name is passed separately. Text names
    // only the sink; JSON gives both, and the level as 93.24 rather than the rounded 93.2.
    const ovra::dose::LoudSecond loud{"00:1B:66:A1:B2:C3", 75, 93.24, 85.0};
    EXPECT_EQ(printed([&](FILE* out) { ovra::tool::print_dose_step(out, false, 60, step); }),
              "00:01  the last seven days have reached 200 % of the weekly sound dose (now 201.5 %)\n");
    EXPECT_EQ(printed([&](FILE* out) { ovra::tool::print_loud_second(out, false, 75, "bt_sink", loud); }),
              "00:01:15  loud: bt_sink played a second at 93.2 dBA, above the limit of 85 dBA\n");
    const auto s = nlohmann::json::parse(printed([&](FILE* out) { ovra::tool::print_dose_step(out, true, 60, step); }));
    EXPECT_EQ(s["event"], "dose_step");
    EXPECT_EQ(s["step_percent"], 200);
    EXPECT_EQ(s["week_percent"], 201.5);
    const auto l =
        nlohmann::json::parse(printed([&](FILE* out) { ovra::tool::print_loud_second(out, true, 75, "bt_sink", loud); }));
    EXPECT_EQ(l["event"], "loud_second");
    EXPECT_EQ(l["sink"], "bt_sink");
    EXPECT_EQ(l["device"], "00:1B:66:A1:B2:C3");
    EXPECT_EQ(l["dba"], 93.24);
    EXPECT_EQ(l["limit_dba"], 85.0);
    EXPECT_EQ(l["time"], "1970-01-01T00:01:15+00:00");
}

TEST(LinkSentences, SayWhatHappenedAndTheServersReason) {
    using namespace ovra::tool::link;
    using ovra::dose::SinkEvidence;
    // A path left without a sensitivity is an uncalibrated one, which changes the end of the
    // metering sentence.
    const auto path = [](int32_t rate, int32_t device, int32_t volume, ovra::dose::SinkKind kind, SinkEvidence evidence,
                         std::optional<double> sensitivity = std::nullopt) {
        ovra::tool::SinkPath p;
        p.rate = rate;
        p.device = device;
        p.volume = volume;
        p.kind = kind;
        p.evidence = evidence;
        p.sensitivity_db = sensitivity;
        return p;
    };
    const auto headset = path(44100, EP_DEVICE_BT_HEADSET, 8, ovra::dose::SinkKind::bt_headset, SinkEvidence::port, 104.5);
    const auto earphone = path(48000, EP_DEVICE_EARPHONE, 15, ovra::dose::SinkKind::earphone, SinkEvidence::nothing);
    // The device is the same as the earphone's; the kind alone makes the sentence say loudspeaker.
    // With no dose to count, the rate and the calibration aren't mentioned, although this path has
    // no sensitivity either.
    const auto speaker = path(48000, EP_DEVICE_EARPHONE, 15, ovra::dose::SinkKind::speaker, SinkEvidence::form_factor);
    const struct {
        Event event;
        std::string sentence;
    } cases[] = {
        {Metering{"bt", headset, false, false},
         "metering bt as a Bluetooth headset at volume step 8, 44100 Hz; its port says so; calibrated: 104.5 dB SPL at "
         "0 dBFS(A)"},
        {Metering{"plain", earphone, true, true},
         "metering plain as an earphone, 48000 Hz (its volume applied here); nothing says what it is, so it is counted "
         "as an ear; uncalibrated: its dBA are estimated (`ovra-ep devices set plain --sensitivity DB` calibrates it)"},
        {Metering{"spk", speaker, false, false}, "metering spk as a loudspeaker: no dose (its form factor says so)"},
        {Unreachable{"Connection refused", 2},
         "cannot reach the sound server: Connection refused; the day goes on as silence, trying again every 2 s"},
        {WentAway{"Connection terminated", 2},
         "the sound server went away: Connection terminated; the day goes on as silence, trying again every 2 s"},
        {Back{}, "the sound server is back"},
        {NoDefaultSink{}, "the sound server has no default sink; waiting for one"},
        {NoSuchSink{"nosuch", "pulseaudio"},
         "the sound server (pulseaudio) has no sink nosuch; waiting for it (`pactl list sinks short` lists its sinks)"},
        {SinkGone{"plain"}, "sink plain is gone; waiting for it"},
        {Refused{"plain", "Access denied", 1},
         "the sound server does not record sink plain: Access denied; trying again every 1 s"},
        {LookupRefused{"Access denied"},
         "the sound server did not list its sinks: Access denied; they are looked up again at its next change"},
        {ChangesUnreported{"Access denied"},
         "the sound server does not report its changes: Access denied; a new default sink, a volume or a sink come or "
         "gone is not followed until it is reached again"},
    };
    for (const auto& c : cases) EXPECT_EQ(ovra::tool::link_sentence(c.event), c.sentence);
    // The same event is worded differently as an error of the command-line option: it names --sink
    // and promises no waiting.
    EXPECT_EQ(ovra::tool::no_such_sink_error({"nosuch", "pulseaudio"}),
              "--sink nosuch: the sound server (pulseaudio) has no such sink; `pactl list sinks short` lists its sinks");
}

}  // namespace
