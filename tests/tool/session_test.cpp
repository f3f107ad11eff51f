// The session and its files end to end: the dose kept across rate changes, the
// clock that a saved day continues on and refuses to run back, the history
// commands, outputs checked before any audio, the history file's link, mode
// and permissions, inputs never overwritten, and what a command line owes its
// user (messages, standard input, a truncated file, Ctrl-C).
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "time/date_time.h"
#include "tool_fixture.h"

namespace {

using namespace tool_test;

constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

nlohmann::json parse(const Result& r) {
    EXPECT_EQ(r.code, 0) << r.err;
    return r.code == 0 ? nlohmann::json::parse(r.out) : nlohmann::json{};
}

class Session : public ToolTest {};

// Five seconds at 44.1 kHz, five at 48 kHz, sixty times: the meter starts
// again at every change, and the score already taken goes on to the history.
TEST_F(Session, ARateChangeKeepsTheDose) {
    write_tone(at("a44.wav"), kWav16, 44100, 2, 0.479, 5);
    write_tone(at("a48.wav"), kWav16, 48000, 2, 0.479, 5);
    write_tone(at("b48.wav"), kWav16, 48000, 2, 0.479, 5);
    const auto mixed = parse(run({"meter", "a44.wav", "a48.wav", "--repeat", "60", "--json", "--start", "2026-01-01T10:00"}));
    const auto same = parse(run({"meter", "b48.wav", "a48.wav", "--repeat", "60", "--json", "--start", "2026-01-01T10:00"}));
    EXPECT_GT(same["day"]["energy_score"].get<int64_t>(), 0);
    EXPECT_EQ(mixed["day"]["energy_score"], same["day"]["energy_score"]);
    EXPECT_EQ(mixed["total"]["accumulated_score"], same["total"]["accumulated_score"]);
    EXPECT_TRUE(mixed["total"]["rate"].is_null());  // no one rate
    EXPECT_EQ(same["total"]["rate"], 48000);

    const Result text = run({"meter", "a44.wav", "a48.wav", "--start", "2026-01-01T10:00"});
    EXPECT_NE(text.out.find("duration            5.0 s at 44100 Hz\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("duration            10.0 s at mixed rates\n"), std::string::npos) << text.out;
}

// However large the blocks, each six-second step gets its own score: the
// same day for blocks of one frame and of more than a step.
TEST_F(Session, TheBlockSizeDoesNotChangeTheDay) {
    std::optional<nlohmann::json> first;
    for (const char* block : {"7", "1024", "300000", "1048576"}) {
        const auto doc = parse(run({"demo", "--for", "3m", "--block", block, "--json", "--start", "2026-01-01T10:00:03"}));
        if (!first) first = doc["day"];
        EXPECT_EQ(doc["day"], *first) << "--block " << block;
    }
}

// Each file's own dose, and one day: the saved history's.
TEST_F(Session, EveryFigureIsTheStateItNames) {
    write_tone(at("loud.wav"), kWav16, 48000, 2, 0.479, 10);
    write_tone(at("quiet.wav"), kWav16, 48000, 2, 0.243, 10);
    const auto doc = parse(run({"meter", "loud.wav", "quiet.wav", "--history", "day.bin", "--json", "--start",
                                "2026-01-01T10:00:03"}));
    const EP_History saved = read_history(at("day.bin"));
    EXPECT_EQ(doc["day"]["energy_score"], saved.energy_score);
    EXPECT_EQ(doc["day"]["percent"], saved.percent);
    // The audio ends at 10:00:23, in the step of the fold at 10:00:18: what is
    // left goes in at the start of the next step.
    EXPECT_EQ(doc["day"]["last_time"], "2026-01-01T10:00:24+00:00");
    // Each file's own dose: its score sum at 2^31 units a score-hour, 10 s at
    // 1.25 (12.5) and 10 s at 0.3125 (3.125).
    EXPECT_DOUBLE_EQ(doc["files"][0]["dose_units"].get<double>(), 26843545600.0 / 3600);
    EXPECT_DOUBLE_EQ(doc["files"][1]["dose_units"].get<double>(), 6710886400.0 / 3600);
    // The day: takes at 10:00:06 (three loud seconds, 3.75), :12 (six, 7.5),
    // :18 (one loud, five quiet: 2.8125) and :24 (five quiet, 1.5625), each at
    // 2^31 units a score-hour in single precision.
    EXPECT_EQ(saved.energy_score, 2236962 + 4473924 + 1677721 + 932067);
}

TEST_F(Session, ASavedDayNeverRunsBack) {
    write_tone(at("t.wav"), kWav16, 48000, 2, 0.479, 30);
    ASSERT_EQ(run({"meter", "t.wav", "--history", "day.bin", "--start", "2026-05-05T10:00:00"}).code, 0);
    const std::string first = read_file(at("day.bin"));
    const EP_History after_first = read_history(at("day.bin"));
    EXPECT_EQ(after_first.energy_score, 5 * 4473924);  // five takes of 7.5

    // Earlier than the saved day's last update: refused, the file untouched.
    const Result back = run({"meter", "t.wav", "--history", "day.bin", "--start", "2026-05-05T10:00:10"});
    EXPECT_EQ(back.code, 2);
    EXPECT_NE(back.err.find("before the last update of day.bin (2026-05-05T10:00:30+00:00)"), std::string::npos)
        << back.err;
    EXPECT_EQ(read_file(at("day.bin")), first);

    // From the audio's end on, the day goes on: here a run that stopped at
    // 10:00:27 (its last update at 10:00:30) and one that starts then.
    ASSERT_EQ(run({"history", "reset", "short.bin", "--at", "2026-05-05T10:00:00"}).code, 0);
    ASSERT_EQ(run({"meter", "t.wav", "--for", "27s", "--history", "short.bin", "--start", "2026-05-05T10:00:00"}).code, 0);
    EXPECT_EQ(read_history(at("short.bin")).last_time.second, 30);
    const auto on = parse(run({"meter", "t.wav", "--history", "short.bin", "--start", "2026-05-05T10:00:27", "--json"}));
    EXPECT_GT(on["day"]["energy_score"].get<int64_t>(), read_history(at("day.bin")).energy_score);
    EXPECT_EQ(on["day"]["last_time"], "2026-05-05T10:01:00+00:00");  // ends at 10:00:57, in the step from 10:00:54

    // Asked for explicitly, a fresh day.
    const auto fresh = parse(run({"meter", "t.wav", "--history", "day.bin", "--start", "2026-05-05T09:00:00",
                                  "--fresh-day", "--json"}));
    EXPECT_EQ(fresh["day"]["energy_score"], after_first.energy_score);
    EXPECT_EQ(fresh["day"]["last_time"], "2026-05-05T09:00:30+00:00");
}

// A run that stopped at 10:00:27 made its last take at 10:00:30, the start of
// the next step (four takes of 7.5 and one of 3.75: 20132658 units). A run
// from the audio's end goes on with that day: the seconds that close before
// 10:00:30 fall in a step already updated, so they are carried into the next
// step's take, also when the run ends with them or one second later.
struct Continuation {
    const char* name;
    const char* length;
    int64_t energy;
    const char* last_time;
};

const Continuation kContinuations[] = {
    // three seconds (3.75), carried: taken at 10:00:36
    {"ends_where_the_step_was_updated", "3s", 20132658 + 2236962, "2026-05-05T10:00:36+00:00"},
    // and one second more (5.0): 2982616 units at 10:00:36
    {"ends_one_second_into_the_updated_step", "4s", 20132658 + 2982616, "2026-05-05T10:00:36+00:00"},
    // 3.75 carried into the take at 10:00:36 (11.25), three of 7.5, 3.75 at the end
    {"half_a_minute", "30s", 20132658 + 6710886 + 3 * 4473924 + 2236962, "2026-05-05T10:01:00+00:00"},
};

void PrintTo(const Continuation& c, std::ostream* os) { *os << c.name; }

class ContinuedDay : public ToolTest, public ::testing::WithParamInterface<Continuation> {};

TEST_P(ContinuedDay, LosesNoSecondToAStepAlreadyUpdated) {
    const Continuation& c = GetParam();
    write_tone(at("t.wav"), kWav16, 48000, 2, 0.479, 30);
    ASSERT_EQ(run({"history", "reset", "day.bin", "--at", "2026-05-05T10:00:00"}).code, 0);
    const auto first = parse(run({"meter", "t.wav", "--for", "27s", "--history", "day.bin", "--start",
                                  "2026-05-05T10:00:00", "--json"}));
    EXPECT_EQ(first["day"]["energy_score"], 20132658);
    EXPECT_EQ(first["day"]["last_time"], "2026-05-05T10:00:30+00:00");
    const auto on = parse(run({"meter", "t.wav", "--for", c.length, "--history", "day.bin", "--start",
                               "2026-05-05T10:00:27", "--json"}));
    EXPECT_EQ(on["day"]["energy_score"], c.energy);
    EXPECT_EQ(on["day"]["last_time"], c.last_time);
    EXPECT_EQ(read_history(at("day.bin")).energy_score, c.energy);
}

INSTANTIATE_TEST_SUITE_P(Runs, ContinuedDay, ::testing::ValuesIn(kContinuations),
                         [](const auto& info) { return std::string(info.param.name); });

// A take is stamped with the first second of its six-second step, and a block
// that crosses into the step is cut there: blocks of 1.75 s, the take at
// 10:00:06 holds the first six seconds (7.5), the seventh goes in at the next
// step's start, 10:00:12 (1.25).
TEST_F(Session, ATakeIsStampedAtItsStepsStart) {
    const auto doc = parse(run({"demo", "--signal", "tone", "--level", "-6dBFS", "--block", "84000", "--for", "7s",
                                "--start", "2026-05-05T10:00:00", "--json"}));
    EXPECT_EQ(doc["day"]["last_time"], "2026-05-05T10:00:12+00:00");
    EXPECT_EQ(doc["day"]["energy_score"], 4473924 + 745654);
}

TEST_F(Session, HistoryResetPauseAndResume) {
    write_tone(at("t.wav"), kWav16, 48000, 2, 0.479, 30);
    const Result reset = run({"history", "reset", "day.bin", "--at", "2026-07-01T08:00"});
    ASSERT_EQ(reset.code, 0) << reset.err;
    EP_History h = read_history(at("day.bin"));
    EXPECT_EQ(h.energy_score, 0);
    EXPECT_EQ(h.enable, 1);
    EXPECT_EQ(h.last_time.month, 6);
    EXPECT_EQ(h.last_time.hour, 8);

    ASSERT_EQ(run({"history", "pause", "day.bin"}).code, 0);
    const Result paused = run({"meter", "t.wav", "--history", "day.bin", "--json"});
    ASSERT_EQ(paused.code, 0) << paused.err;
    EXPECT_NE(paused.err.find("updates are paused"), std::string::npos) << paused.err;
    EXPECT_EQ(read_history(at("day.bin")).energy_score, 0);

    ASSERT_EQ(run({"history", "day.bin", "resume"}).code, 0);  // the file also before the verb
    ASSERT_EQ(run({"meter", "t.wav", "--history", "day.bin"}).code, 0);
    EXPECT_GT(read_history(at("day.bin")).energy_score, 0);

    // A history of the wrong size is refused by pause and resume (reset keeps
    // it aside: the damaged day's own test).
    write_file(at("bad.bin"), "not a history");
    for (const char* verb : {"pause", "resume"}) {
        const Result r = run({"history", verb, "bad.bin"});
        EXPECT_EQ(r.code, 2) << verb;
        EXPECT_EQ(read_file(at("bad.bin")), "not a history") << verb;
    }
}

// Every output is checked before any audio is read: nothing is written, not
// the history, not the log.
TEST_F(Session, OutputsAreCheckedBeforeAnyAudio) {
    write_tone(at("t.wav"), kWav16, 48000, 2, 0.479, 6);
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--plot", "missing/p.png"}, "--plot: missing/p.png cannot be written"},
        {{"--history", "missing/day.bin"}, "missing/day.bin: the history cannot be saved"},
        {{"--log", "t.wav"}, "--log: t.wav is one of the inputs"},
        {{"--plot", "t.wav.png", "--history", "t.wav"}, "--history: t.wav is one of the inputs"},
        {{"--history", "same.png", "--plot", "same.png"}, "--plot: same.png is also the --history file"},
        {{"--plot", "p.png", "--history", "to-p.png"}, "--plot: p.png is also the --history file"},
        {{"--plot", "a.png", "--log", "hard-a.png"}, "--log: hard-a.png is also the --plot file"},
    };
    fs::create_symlink("p.png", at("to-p.png"));  // dangling: the save would create p.png
    write_file(at("a.png"), "an old picture");
    fs::create_hard_link(at("a.png"), at("hard-a.png"));
    for (const auto& c : cases) {
        std::vector<std::string> args = {"meter", "t.wav"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        for (const char* option : {"--log", "--history"}) {
            if (std::find(args.begin(), args.end(), option) == args.end()) {
                args.push_back(option);
                args.push_back(option == std::string("--log") ? "lib.log" : "day.bin");
            }
        }
        const auto before = listing();
        const std::string audio = read_file(at("t.wav"));
        const Result r = run(args);
        EXPECT_EQ(r.code, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(listing(), before) << c.message;
        EXPECT_EQ(read_file(at("t.wav")), audio);
    }
    // listen refuses it before it looks for a sound server.
    const auto before = listing();
    const Result live = run({"listen", "--history", "day.bin", "--log", "day.bin"});
    EXPECT_EQ(live.code, 2);
    EXPECT_NE(live.err.find("--log: day.bin is also the --history file"), std::string::npos) << live.err;
    EXPECT_EQ(listing(), before);
}

TEST_F(Session, TheHistoryFileKeepsItsLinkAndMode) {
    write_tone(at("t.wav"), kWav16, 48000, 2, 0.479, 12);
    ASSERT_EQ(run({"history", "reset", "real.bin", "--at", "2026-07-01T08:00"}).code, 0);
    ASSERT_EQ(::chmod(at("real.bin").c_str(), 0600), 0);
    fs::create_symlink("real.bin", at("link.bin"));

    ASSERT_EQ(run({"meter", "t.wav", "--history", "link.bin"}).code, 0);
    EXPECT_TRUE(fs::is_symlink(at("link.bin")));
    EXPECT_GT(read_history(at("real.bin")).energy_score, 0);
    struct stat st{};
    ASSERT_EQ(::stat(at("real.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // A link that dangles gets its target created, and stays a link.
    fs::create_symlink("later.bin", at("dangling.bin"));
    ASSERT_EQ(run({"meter", "t.wav", "--history", "dangling.bin", "--start", "2026-07-01T08:00"}).code, 0);
    EXPECT_TRUE(fs::is_symlink(at("dangling.bin")));
    EXPECT_GT(read_history(at("later.bin")).energy_score, 0);

    // A read-only history is not the program's to replace; one that nobody
    // may read is said to be unreadable, not read-only.
    const std::string before = read_file(at("real.bin"));
    const struct {
        mode_t mode;
        const char* said;
    } modes[] = {{0444, "link.bin: is read-only"}, {0000, "link.bin: is unreadable"}, {0222, "link.bin: is unreadable"}};
    for (const auto& m : modes) {
        SCOPED_TRACE(m.mode);
        ASSERT_EQ(::chmod(at("real.bin").c_str(), m.mode), 0);
        const Result r = run({"meter", "t.wav", "--history", "link.bin"});
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find(m.said), std::string::npos) << r.err;
        ASSERT_EQ(::chmod(at("real.bin").c_str(), 0600), 0);
        EXPECT_EQ(read_file(at("real.bin")), before);
    }
}

TEST_F(Session, NamesThatAreNotUtf8StillGiveJson) {
    const std::string name = "caf\xe9.wav";
    write_tone(at(name), kWav16, 48000, 2, 0.479, 6);
    const Result r = run({"meter", name, "--json", "--history", "day.bin"});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["files"][0]["name"], "caf\xef\xbf\xbd.wav");  // the byte shown as U+FFFD

    // A scan's row keeps the exact bytes too, so the file can be found again.
    const Result scan = run({"scan", name, "--json"});
    ASSERT_EQ(scan.code, 0) << scan.err;
    const auto track = nlohmann::json::parse(scan.out)["tracks"][0];
    EXPECT_EQ(track["path"], "caf\xef\xbf\xbd.wav");
    EXPECT_EQ(track["path_bytes"], "636166e92e776176");
}

TEST_F(Session, StandardInputIsAFile) {
    write_tone(at("t.wav"), kWav16, 48000, 2, 0.479, 12);
    const auto named = parse(run({"meter", "t.wav", "--json", "--start", "2026-01-01T00:00"}));
    const auto piped = parse(run({"meter", "-", "--json", "--start", "2026-01-01T00:00"}, at("t.wav")));
    EXPECT_EQ(piped["day"], named["day"]);
    const Result again = run({"meter", "-", "--repeat", "2"}, at("t.wav"));
    EXPECT_EQ(again.code, 2);
    EXPECT_NE(again.err.find("standard input cannot be played again"), std::string::npos) << again.err;
}

TEST_F(Session, SaysWhatItIgnoresAndWhatIsMissing) {
    write_tone(at("t.wav"), kWav16, 48000, 2, 0.479, 12);
    const Result volume = run({"meter", "t.wav", "--volume", "3"});
    ASSERT_EQ(volume.code, 0);
    EXPECT_NE(volume.err.find("--volume applies to a Bluetooth headset only"), std::string::npos) << volume.err;
    EXPECT_EQ(run({"meter", "t.wav", "--volume", "3", "--device", "bt"}).err, "");

    // A WAV whose data stops before its header says.
    std::string bytes = read_file(at("t.wav"));
    bytes.resize(bytes.size() / 2);
    write_file(at("cut.wav"), bytes);
    const Result cut = run({"meter", "cut.wav"});
    ASSERT_EQ(cut.code, 0) << cut.err;
    EXPECT_NE(cut.err.find("warning: cut.wav ends after"), std::string::npos) << cut.err;

    const Result version = run({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out.rfind("ovra-ep ", 0), 0u) << version.out;
}

TEST_F(Session, InterruptedRunSavesNothingAndSaysSo) {
    write_tone(at("t.wav"), kWav16, 48000, 2, 0.479, 10);
    ASSERT_EQ(run({"meter", "t.wav", "--history", "day.bin", "--start", "2026-05-05T05:05:05"}).code, 0);
    const std::string before = read_file(at("day.bin"));
    const pid_t pid = start({"meter", "t.wav", "--for", "300d", "--history", "day.bin", "--log", "lib.log"},
                            at("out"), at("err"));
    for (int i = 0; i < 3000 && (!fs::exists(at("lib.log")) || fs::file_size(at("lib.log")) < 50000); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::kill(pid, SIGINT);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
    EXPECT_NE(read_file(at("err")).find("interrupted after"), std::string::npos);
    EXPECT_EQ(read_file(at("day.bin")), before);
}

// status reads the day a host keeps, by default under $XDG_STATE_HOME.
TEST_F(Session, StatusReadsTheSavedDay) {
    write_tone(at("t.wav"), kWav16, 48000, 2, 0.479, 30);
    fs::create_directories(at("state/ovra-ep"));
    ASSERT_EQ(run({"meter", "t.wav", "--repeat", "4", "--history", "state/ovra-ep/history.bin", "--start",
                   "2026-07-01T08:00"}).code, 0);
    const EP_History day = read_history(at("state/ovra-ep/history.bin"));
    ::setenv("XDG_STATE_HOME", at("state").c_str(), 1);
    const Result r = run({"status", "--json"});
    const Result shown = run({"history", "--json"});  // the same default file
    ::unsetenv("XDG_STATE_HOME");
    ASSERT_EQ(shown.code, 0) << shown.err;
    EXPECT_EQ(nlohmann::json::parse(shown.out)["energy_score"], day.energy_score);
    ASSERT_EQ(r.code, 0) << r.err;
    const auto doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["percent"], day.percent);
    EXPECT_EQ(doc["energy_score"], day.energy_score);
    // Twenty takes of 7.5 (4473924 units each) since 08:00; the last ten slots
    // hold 745654 units a second, 1.2499999 a second. The rest of a dose,
    // 2058005167 units, lasts 2760.00017 s at that: 2760 in whole seconds.
    EXPECT_EQ(doc["energy_score"], 20 * 4473924);
    EXPECT_NEAR(doc["last_minute_score_per_second"].get<double>(), 1.2499999255, 1e-9);
    EXPECT_EQ(doc["time_to_full_dose_s"], 2760);

    const Result missing = run({"status", "--history", "none.bin"});
    EXPECT_EQ(missing.code, 1) << "nothing read";
    EXPECT_NE(missing.err.find("none.bin: no such file"), std::string::npos) << missing.err;
}

// Each message names the option and the input as the person gave them.
TEST_F(Session, MessagesNameTheOptionAndTheInput) {
    write_tone(at("t.wav"), kWav16, 48000, 2, 0.479, 6);
    ASSERT_EQ(run({"history", "reset", "day.bin", "--at", "2026-07-01T08:00"}).code, 0);
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"bogus"}, "'bogus' is no subcommand; the subcommands are meter, scan, demo, history, status, listen"},
        {{"history", "reset", "day.bin", "--at", "garbage"}, "--at: 'garbage' is not an ISO 8601 date-time"},
        {{"history", "reset", "day.bin", "--at", "2026-02-30"}, "--at: '2026-02-30' is not a day of that month"},
        {{"meter", "t.wav", "--start", "2026-02-30"}, "--start: '2026-02-30' is not a day of that month"},
        {{"demo", "--level", "loud"}, "--level: 'loud' is not a level like -12dBFS"},
        {{"demo", "--for", "soon"}, "--for: 'soon' is not a duration"},
        {{"meter", "t.wav", "--log", "."}, ".: cannot be written (Is a directory)"},
    };
    for (const auto& c : cases) {
        const auto before = listing();
        const std::string day = read_file(at("day.bin"));
        const Result r = run(c.args);
        EXPECT_EQ(r.code, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(listing(), before) << c.message;
        EXPECT_EQ(read_file(at("day.bin")), day) << c.message;
    }
}

// The current hour is the slots below the cursor; those from the cursor on
// still carry the share of the hour leaving the day. A day at hour cursor 5,
// slot cursor 100 (ten minutes in): slots of 1000 below it but the first of
// the last minute's ten (4000), shares of 7 from it on, bucket i holding
// 100 (i + 1).
TEST_F(ToolTest, TheCurrentHourIsTheSlotsBelowTheCursor) {
    EP_History h{};
    for (int i = 0; i < 23; ++i) h.hour_energy[i] = 100 * (i + 1);
    for (int i = 0; i < 600; ++i) h.slot_energy[i] = i < 100 ? 1000 : 7;
    h.slot_energy[90] = 4000;
    h.hour_pos = 5;
    h.slot_pos = 100;
    h.last_time = EP_DateTime{2026, 4, 5, 10, 9, 54};
    h.enable = 1;
    h.energy_score = 27600 + 103000 + 500 * 7;  // under one dose: everything
    write_file(at("day.bin"), std::string(reinterpret_cast<const char*>(&h), sizeof h));

    const Result shown = run({"history", "day.bin", "--json"});
    ASSERT_EQ(shown.code, 0) << shown.err;
    // oldest first: the bucket the next roll-over reuses (5) and on round the ring
    const std::vector<int64_t> hours = {600,  700,  800,  900,  1000, 1100, 1200, 1300, 1400, 1500, 1600, 1700,
                                        1800, 1900, 2000, 2100, 2200, 2300, 100,  200,  300,  400,  500,  103000};
    EXPECT_EQ(nlohmann::json::parse(shown.out)["hours_oldest_first"], hours);

    const Result status = run({"status", "--history", "day.bin", "--json"});
    ASSERT_EQ(status.code, 0) << status.err;
    const auto doc = nlohmann::json::parse(status.out);
    EXPECT_EQ(doc["current_hour_units"], 103000);
    EXPECT_EQ(doc["hours_oldest_first"], hours);
    // the last ten slots: 13000 units in 60 s; the rest of a dose, 2147349547
    // units, at 13000 / 60 a second
    EXPECT_NEAR(doc["last_minute_score_per_second"].get<double>(), 13000.0 / 60 * 3600 / 2147483648.0, 1e-15);
    EXPECT_EQ(doc["time_to_full_dose_s"], 9910844);  // 9910844.063 s, in whole seconds
}

// With no --start the run starts at the local time: the zone's offset from
// UTC, here zones that keep one offset all year.
TEST_F(ToolTest, TheDefaultStartIsTheLocalTime) {
    write_tone(at("t.wav"), kWav16, 48000, 2, 0.479, 1);
    const struct {
        const char* zone;
        int64_t offset;
    } zones[] = {{"UTC", 0}, {"Asia/Tokyo", 9 * 3600}, {"Asia/Kolkata", 5 * 3600 + 1800}, {"Pacific/Honolulu", -10 * 3600}};
    // meter starts its audio now; demo plays its simulated stretch so that it
    // ends now, and the day it reports is as of now.
    const struct {
        std::vector<std::string> args;
        int64_t earliest, latest;  // the day's last update, from the time it ran
    } runs[] = {
        {{"meter", "t.wav", "--json"}, 0, 10},
        {{"demo", "--for", "2m", "--json"}, -6, 10},
    };
    for (const auto& z : zones) for (const auto& r : runs) {
        zone = z.zone;
        const auto before = static_cast<int64_t>(std::time(nullptr));
        const auto doc = parse(run(r.args));
        zone = "UTC";
        const std::string last = doc["day"]["last_time"];
        int y = 0, mon = 0, d = 0, hh = 0, mm = 0, ss = 0;
        ASSERT_EQ(std::sscanf(last.c_str(), "%d-%d-%dT%d:%d:%d", &y, &mon, &d, &hh, &mm, &ss), 6) << last;
        const int64_t last_seconds = ovra::tool::from_date_time(
            EP_DateTime{static_cast<int16_t>(y), static_cast<int16_t>(mon - 1), static_cast<int16_t>(d),
                        static_cast<int16_t>(hh), static_cast<int16_t>(mm), static_cast<int16_t>(ss)});
        const int64_t local_now = before + z.offset;
        EXPECT_GE(last_seconds, local_now + r.earliest) << z.zone << " " << r.args[0] << ": " << last;
        EXPECT_LE(last_seconds, local_now + r.latest) << z.zone << " " << r.args[0] << ": " << last;
    }
}

}  // namespace
