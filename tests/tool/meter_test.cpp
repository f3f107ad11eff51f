// End to end through the built ovra-ep binary: levels, the per-second clock,
// the history across runs, damaged histories, a kill mid-run, bad input, plots.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ovra_dose/dose.h"
#include "ovra_dose/dose_store.h"
#include "ovra_ep.h"
#include "tool_fixture.h"

namespace {

using namespace tool_test;

std::string level_word(int step_level) { return step_level == 0 ? "low" : step_level == 1 ? "mid" : "high"; }

// A 1 kHz tone reaches the weighted RMS about 2 dB below its own RMS; each
// fixture's level sits inside one threshold band, at least 1 dB from its
// edges, so every second scores that band's value. An hour of it folds 600
// takes of six seconds, each 6 s / 3600 x 2^31 units in single precision
// (1.875: 1118481; 7.5: 4473924), and the file's own dose is its score sum at
// 2^31 units a score-hour.
struct Fixture {
    const char* name;
    int format;
    int rate;
    int channels;
    double peak;
    int score_step;
    float score;         // a second
    int64_t day_units;   // 600 takes
    int32_t percent;
    double dose_units;   // the hour's score sum, 3600 x score, at 2^31 a score-hour
    int level;
};

const Fixture kFixtures[] = {
    {"wav_16k_stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 2, 0.243, 3, 0.3125f, 600 * int64_t{1118481}, 31,
     671088640.0, EP_LEVEL_LOW},
    {"flac_44k_mono", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 1, 0.479, 5, 1.25f, 600 * int64_t{4473924}, 124,
     2684354560.0, EP_LEVEL_HIGH},
};

void PrintTo(const Fixture& f, std::ostream* os) { *os << f.name; }

class KnownLevel : public ToolTest, public ::testing::WithParamInterface<Fixture> {};

TEST_P(KnownLevel, HourOfToneGivesTheTablesPercentAndLevel) {
    const Fixture& fx = GetParam();
    const std::string file = std::string(fx.name) + (fx.format & SF_FORMAT_FLAC ? ".flac" : ".wav");
    write_tone(at(file), fx.format, fx.rate, fx.channels, fx.peak, 60);
    const std::vector<std::string> args = {"meter", file, "--repeat", "60", "--start", "2026-03-01T10:00:00"};

    const Result text = run(args);
    ASSERT_EQ(text.code, 0) << text.err;
    std::vector<std::string> json_args = args;
    json_args.push_back("--json");
    const Result json = run(json_args);
    ASSERT_EQ(json.code, 0) << json.err;

    const float score = fx.score;
    const int32_t percent = fx.percent;
    const auto doc = nlohmann::json::parse(json.out);
    const auto& total = doc["total"];
    const auto& day = doc["day"];
    EXPECT_EQ(day["percent"], percent);
    EXPECT_EQ(day["level"], level_word(fx.level));
    EXPECT_EQ(day["energy_score"], fx.day_units);
    EXPECT_EQ(day["last_time"], "2026-03-01T11:00:00+00:00");
    EXPECT_EQ(total["duration_s"], 3600.0);
    EXPECT_EQ(total["rate"], fx.rate);
    EXPECT_DOUBLE_EQ(total["accumulated_score"].get<double>(), 3600.0 * score);
    EXPECT_EQ(total["score_distribution"][fx.score_step]["seconds"], 3600);
    EXPECT_EQ(total["score_distribution"][fx.score_step]["score"], score);
    EXPECT_DOUBLE_EQ(total["dose_units"].get<double>(), fx.dose_units);

    // The text says the same.
    char day_text[128];
    std::snprintf(day_text, sizeof day_text, "%d%% of the daily dose, level %s", percent, level_word(fx.level).c_str());
    EXPECT_NE(text.out.find(day_text), std::string::npos) << text.out;
    char steps[64];
    std::snprintf(steps, sizeof steps, " %g:3600s\n", static_cast<double>(score));
    EXPECT_NE(text.out.find(steps), std::string::npos) << text.out;
    char acc[64];
    std::snprintf(acc, sizeof acc, "accumulated score   %.6f", total["accumulated_score"].get<double>());
    EXPECT_NE(text.out.find(acc), std::string::npos) << text.out;
}

INSTANTIATE_TEST_SUITE_P(Files, KnownLevel, ::testing::ValuesIn(kFixtures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToolTest, PerSecondRowsFollowTheSimulatedClock) {
    write_tone(at("t.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, 0.243, 3);
    const Result r = run({"meter", "t.wav", "--per-second", "--json", "--start", "2024-02-29T23:59:58"});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto rows = nlohmann::json::parse(r.out)["per_second"];
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["time"], "2024-02-29T23:59:59+00:00");
    EXPECT_EQ(rows[1]["time"], "2024-03-01T00:00:00+00:00");
    EXPECT_EQ(rows[2]["time"], "2024-03-01T00:00:01+00:00");
    for (const auto& row : rows) EXPECT_EQ(row["score"], 0.3125);
}

// Digital silence is said so in text (JSON has null), and a part of a second
// is shown as scan shows it.
TEST_F(ToolTest, SilenceAndAHalfSecondReadAsSuch) {
    write_tone(at("quiet.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, 0.0, 1.5);
    const Result r = run({"meter", "quiet.wav", "--per-second", "--start", "2026-03-01T10:00:00"});
    ASSERT_EQ(r.code, 0) << r.err;
    for (const char* line : {"  duration            1.5 s at 48000 Hz\n", "  LAeq                silence (uncalibrated",
                             "2026-03-01T10:00:01+00:00        silence  0.000000  silence\n"}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line << " in\n" << r.out;
    }
    EXPECT_EQ(r.out.find("inf"), std::string::npos) << r.out;
    const Result j = run({"meter", "quiet.wav", "--per-second", "--json", "--start", "2026-03-01T10:00:00"});
    ASSERT_EQ(j.code, 0) << j.err;
    const auto doc = nlohmann::json::parse(j.out);
    EXPECT_TRUE(doc["total"]["laeq_dba"].is_null());
    EXPECT_TRUE(doc["per_second"][0]["weighted_dbfs"].is_null());
    EXPECT_TRUE(doc["per_second"][0]["dba"].is_null());
}

TEST_F(ToolTest, HistoryCarriesTheDoseAndTheClockIntoTheNextRun) {
    write_tone(at("t.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, 0.479, 60);
    const Result first = run({"meter", "t.wav", "--repeat", "30", "--history", "day.bin", "--start",
                              "2026-12-31T23:40:00", "--json"});
    ASSERT_EQ(first.code, 0) << first.err;
    ASSERT_EQ(fs::file_size(at("day.bin")), sizeof(EP_History));
    const Result second = run({"meter", "t.wav", "--repeat", "30", "--history", "day.bin", "--json"});
    ASSERT_EQ(second.code, 0) << second.err;

    // Takes of six seconds at 1.25 a second: 7.5, 4473924 units each.
    const auto a = nlohmann::json::parse(first.out)["day"];
    const auto b = nlohmann::json::parse(second.out)["day"];
    EXPECT_EQ(a["last_time"], "2027-01-01T00:10:00+00:00");
    EXPECT_EQ(b["last_time"], "2027-01-01T00:40:00+00:00");  // the clock went on where it stopped
    EXPECT_EQ(a["energy_score"], 300 * int64_t{4473924});
    EXPECT_EQ(b["energy_score"], 600 * int64_t{4473924});

    const std::string saved = read_file(at("day.bin"));
    EP_History block;
    std::memcpy(&block, saved.data(), sizeof block);
    EXPECT_EQ(block.energy_score, 600 * int64_t{4473924});
    EXPECT_EQ(block.last_time.year, 2027);

    const Result shown = run({"history", "day.bin"});
    ASSERT_EQ(shown.code, 0) << shown.err;
    EXPECT_NE(shown.out.find("last update   2027-01-01T00:40:00+00:00"), std::string::npos) << shown.out;
}

struct Damage {
    const char* name;
    std::size_t size;      // bytes kept of a good block, padded with zeros up to size
    std::size_t offset;    // `width` bytes written at this offset...
    std::size_t width;
    int64_t value;         // ...with this value, little-endian (offset past the end: none)
    const char* fault;
    bool zeroed = false;   // start from a block of zeros instead
};

constexpr std::size_t kMonth = offsetof(EP_History, last_time) + offsetof(EP_DateTime, month);
constexpr std::size_t kHour = offsetof(EP_History, last_time) + offsetof(EP_DateTime, hour);

const Damage kDamage[] = {
    {"truncated", 2623, 9999, 4, 0, "2623 bytes"},
    {"too_long", 2625, 9999, 4, 0, "2625 bytes"},
    {"empty", 0, 9999, 4, 0, "0 bytes"},
    {"slot_cursor", 2624, offsetof(EP_History, slot_pos), 4, 600, "slot cursor 600"},
    {"hour_cursor", 2624, offsetof(EP_History, hour_pos), 4, -1, "hour cursor -1"},
    {"level", 2624, offsetof(EP_History, state), 4, 7, "level 7"},
    {"update_switch", 2624, offsetof(EP_History, enable), 4, 7, "update switch 7"},
    {"zeros", 2624, 9999, 4, 0, "last update at 0000-01-00 00:00:00 is no date and time", true},
    {"february_31", 2624, kMonth, 4, 1 | (31 << 16), "last update at 2026-02-31"},
    {"hour_25", 2624, kHour, 2, 25, "is no date and time"},
    {"day_score", 2624, offsetof(EP_History, energy_score), 8, 1000000000000000, "day score 1000000000000000"},
    {"percentage", 2624, offsetof(EP_History, percent), 4, 50, "percentage 50 does not follow"},
    {"bucket", 2624, offsetof(EP_History, hour_energy) + 8, 8, int64_t{1} << 50, "hour bucket 1 holds"},
    {"negative_bucket", 2624, offsetof(EP_History, hour_energy) + 8, 8, -1, "hour bucket 1 holds -1"},
    // a quiet day at the highest level: no update leaves one
    {"unreachable_level", 2624, offsetof(EP_History, state), 4, 2, "level 2 cannot follow from the day score"},
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

class DamagedHistory : public ToolTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedHistory, IsRefusedAndLeftAsItWas) {
    const Damage& d = GetParam();
    write_tone(at("t.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, 0.243, 12);
    ASSERT_EQ(run({"meter", "t.wav", "--history", "day.bin", "--start", "2026-05-05T05:05:05"}).code, 0);
    std::string bytes = read_file(at("day.bin"));
    if (d.zeroed) bytes.assign(bytes.size(), '\0');
    bytes.resize(d.size, '\0');
    if (d.offset + d.width <= bytes.size()) std::memcpy(bytes.data() + d.offset, &d.value, d.width);
    write_file(at("day.bin"), bytes);
    const auto before = listing();

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"meter", "t.wav", "--history", "day.bin"},
          std::vector<std::string>{"history", "day.bin"}}) {
        const Result r = run(args);
        EXPECT_EQ(r.code, 2) << args[0];
        EXPECT_NE(r.err.find("day.bin"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(d.fault), std::string::npos) << r.err;
        EXPECT_EQ(read_file(at("day.bin")), bytes);
        EXPECT_EQ(listing(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, DamagedHistory, ::testing::ValuesIn(kDamage),
                         [](const auto& info) { return std::string(info.param.name); });

// Saved days at the edges of what the library leaves: the hour cursor at 23
// (after 23 roll-overs, the next one wraps), and levels at the thresholds of
// the day score, where only some levels can follow. The day holds one bucket;
// its score, percentage and level are written in as the library would.
struct SavedDay {
    const char* name;
    int32_t hour_pos;
    int64_t bucket;  // bucket 0, the day score
    int32_t percent, level;
    const char* fault;  // nullptr: the day is used
};

const SavedDay kSavedDays[] = {
    {"hour_cursor_23", 23, 100000, 0, EP_LEVEL_LOW, nullptr},
    {"rise_threshold_mid", 5, 0x40000000, 50, EP_LEVEL_MID, nullptr},  // mid stays mid
    {"rise_threshold_high", 5, 0x40000000, 50, EP_LEVEL_HIGH, "level 2 cannot follow from the day score"},
    {"above_fall_threshold_high", 5, 0x59999999, 70, EP_LEVEL_HIGH, nullptr},  // high stays high
    {"low_threshold_low", 5, 0x33333331, 39, EP_LEVEL_LOW, nullptr},
    {"low_threshold_mid", 5, 0x33333331, 39, EP_LEVEL_MID, "level 1 cannot follow from the day score"},
    {"above_high_threshold_low", 5, 0x66666667, 80, EP_LEVEL_LOW, "level 0 cannot follow from the day score"},
};

void PrintTo(const SavedDay& d, std::ostream* os) { *os << d.name; }

class SavedDays : public ToolTest, public ::testing::WithParamInterface<SavedDay> {};

TEST_P(SavedDays, AreUsedWhereTheLibraryCanLeaveThem) {
    const SavedDay& d = GetParam();
    EP_History h{};
    h.hour_energy[0] = d.bucket;
    h.hour_pos = d.hour_pos;
    h.slot_pos = 0;
    h.last_time = EP_DateTime{2026, 4, 5, 10, 0, 0};
    h.state = d.level;
    h.enable = 1;
    h.percent = d.percent;
    h.energy_score = d.bucket;
    write_file(at("day.bin"), std::string(reinterpret_cast<const char*>(&h), sizeof h));

    const Result r = run({"history", "day.bin", "--json"});
    if (d.fault == nullptr) {
        ASSERT_EQ(r.code, 0) << r.err;
        const auto doc = nlohmann::json::parse(r.out);
        EXPECT_EQ(doc["hour_pos"], d.hour_pos);
        EXPECT_EQ(doc["level_code"], d.level);
        EXPECT_EQ(doc["energy_score"], d.bucket);
    } else {
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find(std::string("day.bin: not a usable history: ") + d.fault), std::string::npos) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Edges, SavedDays, ::testing::ValuesIn(kSavedDays),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToolTest, KillDuringLongRunLeavesThePreviousHistory) {
    write_tone(at("t.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, 0.479, 10);
    ASSERT_EQ(run({"meter", "t.wav", "--history", "day.bin", "--start", "2026-05-05T05:05:05"}).code, 0);
    const std::string before = read_file(at("day.bin"));
    const std::string week_before = read_file(at("dose.sqlite"));  // the week beside the day
    const auto names = listing();

    const pid_t pid = start({"meter", "t.wav", "--for", "300d", "--history", "day.bin", "--log", "lib.log"},
                            at("out"), at("err"));
    // Wait until it is well into the run: the library's log is growing.
    for (int i = 0; i < 3000 && (!fs::exists(at("lib.log")) || fs::file_size(at("lib.log")) < 50000); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto logged = fs::exists(at("lib.log")) ? fs::file_size(at("lib.log")) : 0;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_GT(logged, 50000u);
    ASSERT_TRUE(WIFSIGNALED(status));

    EXPECT_EQ(read_file(at("day.bin")), before);
    EXPECT_EQ(read_file(at("dose.sqlite")), week_before);
    fs::remove(at("out"));
    fs::remove(at("err"));
    fs::remove(at("lib.log"));
    // No temporary left behind either; the day's lock file stays, held by
    // nobody: the next run takes it and removes it.
    auto with_lock = names;
    with_lock.push_back("day.bin.lock");
    std::sort(with_lock.begin(), with_lock.end());
    EXPECT_EQ(listing(), with_lock);
    ASSERT_EQ(run({"meter", "t.wav", "--history", "day.bin"}).code, 0);
    EXPECT_EQ(listing(), names);
}

struct BadInput {
    const char* name;
    std::vector<std::string> args;
    const char* message;
};

const BadInput kBadInputs[] = {
    {"missing_file", {"meter", "absent.wav"}, "absent.wav"},
    {"not_audio", {"meter", "text.wav"}, "text.wav: not an audio file libsndfile can decode"},
    {"three_channels", {"meter", "three.wav"}, "three.wav: has 3 channels"},
    {"unsupported_rate", {"meter", "7k.wav"}, "7000 Hz is not one the meter supports (8000, 11025, 12000, 16000"},
    {"volume", {"meter", "good.wav", "--volume", "16"}, "ovra-ep: --volume: 16 is outside 0 to 15 steps\n"},
    {"volume_fraction", {"meter", "good.wav", "--volume", "1.5"}, "--volume: '1.5' is not a whole number (0 to 15 steps)"},
    {"live_volume", {"listen", "--volume", "16"}, "--volume: '16' is neither auto nor a volume step, 0 to 15\n"},
    {"rs2", {"listen", "--rs2", "79.5"}, "--rs2: 79.5 is outside 80 to 100 dBA\n"},
    {"rs2_word", {"listen", "--rs2", "loud"}, "--rs2: 'loud' is not a number (80 to 100 dBA)\n"},
    {"sensitivity", {"meter", "good.wav", "--sensitivity", "39"}, "--sensitivity: 39 is outside 40 to 160 dB SPL\n"},
    {"repeat", {"meter", "good.wav", "--repeat", "0"}, "--repeat: 0 is outside 1 to 100000 plays\n"},
    {"jobs", {"scan", "good.wav", "--jobs", "1025"}, "--jobs: 1025 is outside 1 to 1024 tracks at a time\n"},
    {"device", {"meter", "good.wav", "--device", "speaker"}, "--device"},
    {"block", {"meter", "good.wav", "--block", "0"}, "--block: 0 is outside 1 to 1048576 frames\n"},
    {"limit", {"devices", "set", "hp", "--limit", "69"}, "--limit: 69 is outside 70 to 100 dBA, or none\n"},
    {"start", {"meter", "good.wav", "--start", "2026-02-30T10:00:00"}, "not a day of that month"},
    {"duration", {"meter", "good.wav", "--for", "ten minutes"}, "--for"},
    {"duration_dot", {"meter", "good.wav", "--for", "."}, "--for: '.' is not a duration"},
    {"duration_two_points", {"meter", "good.wav", "--for", "1.5.5h"}, "--for: '1.5.5h' is not a duration"},
    {"duration_trailing_number", {"meter", "good.wav", "--for", "1h30"}, "--for: '1h30' is not a duration"},
    {"stdin_twice", {"meter", "-", "-"}, "standard input ('-') can be named only once"},
    {"plot_kind", {"meter", "good.wav", "--plot", "run.pdf"}, "must end in .svg or .png"},
    {"level", {"demo", "--level", "loud"}, "--level"},
    {"demo_rate", {"demo", "--rate", "22000"}, "--rate: 22000 Hz is not one the meter supports (8000, 11025, "},
    {"no_subcommand", {}, "subcommand"},
};

void PrintTo(const BadInput& b, std::ostream* os) { *os << b.name; }

class BadInputs : public ToolTest, public ::testing::WithParamInterface<BadInput> {};

TEST_P(BadInputs, OneMessageExitTwoNothingWritten) {
    const BadInput& b = GetParam();
    write_tone(at("good.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, 0.2, 1);
    write_tone(at("three.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 3, 0.2, 1);
    write_tone(at("7k.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 7000, 2, 0.2, 1);
    write_file(at("text.wav"), "this is not a sound\n");
    const auto before = listing();

    std::vector<std::string> args = b.args;
    if (!args.empty()) {
        for (const char* extra : {"--history", "day.bin", "--log", "lib.log"}) args.push_back(extra);
    }
    const Result r = run(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(listing(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadInputs, ::testing::ValuesIn(kBadInputs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToolTest, PlotsAreWrittenAsAskedFor) {
    write_tone(at("t.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, 0.243, 12);
    const Result run_plot = run({"meter", "t.wav", "--plot", "run.svg", "--history", "day.bin", "--start",
                                 "2026-05-05T10:00:00"});
    ASSERT_EQ(run_plot.code, 0);
    EXPECT_EQ(run_plot.err, "");  // the plotting library had nothing to complain of
    // The run kept its seconds in the week beside its day; the day is drawn
    // first without one.
    ASSERT_TRUE(std::filesystem::exists(at("dose.sqlite")));
    for (const char* end : {"", "-wal", "-shm"}) std::filesystem::remove(at(std::string("dose.sqlite") + end));
    for (const char* plot : {"day.png", "day.svg"}) {
        const Result day_plot = run({"history", "day.bin", "--plot", plot});
        ASSERT_EQ(day_plot.code, 0) << plot;
        EXPECT_EQ(day_plot.err, "") << plot;
    }
    // The run: its title and start, and the levels' thresholds in percent of a dose.
    const std::string run_text = svg_text(read_file(at("run.svg")));
    for (const char* label : {"t.wav", "from 2026-05-05T10:00:00", "high above 80%, down to mid at 70%",
                              "mid above 50%, down to low at 40%", "one daily dose", "the day's dose and its level",
                              "the standard's level of each second at the ear (LAeq, 1 s)", "dBA",
                              "80 dBA: 40 hours of it are the week's allowance"}) {
        EXPECT_NE(run_text.find(label), std::string::npos) << label << " in " << run_text;
    }
    // The day: 12 s at 0.3125 a second (two takes of 1.875), under 1 %.
    const std::string day_text = svg_text(read_file(at("day.svg")));
    EXPECT_NE(day_text.find("24 hours to 2026-05-05T10:00:12+00:00: 0% of the daily dose, level low"), std::string::npos)
        << day_text;
    // Beside it the standard's level of each hour, from the database a
    // listener keeps beside the day: none here, and said so; then two hours
    // of the day with sound (and one before it) make two marks.
    EXPECT_NE(day_text.find("the standard's level: no dose.sqlite beside the day"), std::string::npos) << day_text;
    const auto level_marks = [](const std::string& svg) {
        static const std::regex filled(R"re(fill="#96288C"\s*fill-opacity="[^"]*"\s*fill-rule)re");
        return std::distance(std::sregex_iterator(svg.begin(), svg.end(), filled), std::sregex_iterator());
    };
    EXPECT_EQ(level_marks(read_file(at("day.svg"))), 0);
    {
        std::tm tm{};
        tm.tm_year = 2026 - 1900;
        tm.tm_mon = 4;
        tm.tm_mday = 5;
        tm.tm_hour = 8;
        const int64_t eight = ::timegm(&tm);
        ovra::dose::DoseStore store(at("dose.sqlite").string(), {});
        const double at80 = ovra::dose::energy_of_second_pa2s(80.0);
        for (const int64_t t : {eight - 86400, eight + 600, eight + 601, eight + 4000}) store.add_second(t, "ears", at80, 80.0);
    }
    ASSERT_EQ(run({"history", "day.bin", "--plot", "levels.svg"}).code, 0);
    const std::string levels = read_file(at("levels.svg"));
    EXPECT_EQ(level_marks(levels), 2);
    EXPECT_EQ(svg_text(levels).find("no dose.sqlite"), std::string::npos);
    // A PNG of the size asked for: its header's width and height, 1400 x 900.
    const std::string png = read_file(at("day.png"));
    ASSERT_GE(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(png.substr(16, 8), std::string("\0\0\x05\x78\0\0\x03\x84", 8));

    // A picture gets the mode any new file gets; a read-only one is refused.
    const mode_t mask = ::umask(027);
    const Result masked = run({"history", "day.bin", "--plot", "masked.png"});
    ::umask(mask);
    ASSERT_EQ(masked.code, 0) << masked.err;
    struct stat st{};
    ASSERT_EQ(::stat(at("masked.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    ASSERT_EQ(::chmod(at("day.png").c_str(), 0444), 0);
    const std::string picture = read_file(at("day.png"));
    const Result read_only = run({"history", "day.bin", "--plot", "day.png"});
    EXPECT_EQ(read_only.code, 2);
    EXPECT_NE(read_only.err.find("--plot: day.png is read-only"), std::string::npos) << read_only.err;
    EXPECT_EQ(read_file(at("day.png")), picture);
}

}  // namespace

namespace {

using namespace tool_test;

// The standard's meter runs on a core of its own where the run has three to
// run on: the report, to the last digit of every second, is the one a run on
// one core gives.
TEST_F(ToolTest, OnOneCoreOrManyTheReportIsTheSame) {
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    if (CPU_COUNT(&all) < 3) GTEST_SKIP() << "fewer than three cores: every run is on the meter's own thread already";
    write_tone(at("t.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 0.6, 9);
    write_tone(at("u.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1, 0.9, 4);
    const std::vector<std::string> args = {"meter", "t.wav", "u.wav", "--per-second", "--json", "--device", "bt",
                                           "--volume", "11", "--start", "2026-05-05T10:00:00"};
    const Result many = run(args);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    const Result single = run(args);  // the child inherits the one core
    ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
    ASSERT_EQ(many.code, 0) << many.err;
    ASSERT_EQ(single.code, 0) << single.err;
    EXPECT_NE(many.out.find("\"dba\""), std::string::npos) << many.out;
    EXPECT_EQ(many.out, single.out);
}

}  // namespace
