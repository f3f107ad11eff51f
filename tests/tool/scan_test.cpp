// ovra-ep scan through the binary: each row what `meter` gives for that file
// alone, the same whatever --jobs, failures in their rows (a broken file, an
// unreadable path, a worker killed mid-track) while the rest finish.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tool_fixture.h"

namespace {

using namespace tool_test;

constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

class Scan : public ToolTest {
public:
    // A small library: three levels, two rates, mono and stereo, a FLAC, in
    // nested directories, and a file that is not audio by its name.
    void make_library() {
        fs::create_directories(at("music/album/disc2"));
        write_tone(at("music/album/01.wav"), kWav16, 48000, 2, 0.479, 14);
        write_tone(at("music/album/02.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 1, 0.243, 9);
        write_tone(at("music/album/disc2/03.wav"), kWav16, 16000, 2, 0.7, 20);
        write_file(at("music/album/cover.txt"), "not a track\n");
    }
};

TEST_F(Scan, EachRowIsWhatMeterGivesForThatFileAlone) {
    make_library();
    const Result r = run({"scan", "music", "--json", "--jobs", "2"});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto doc = nlohmann::json::parse(r.out);
    const auto& tracks = doc["tracks"];
    ASSERT_EQ(tracks.size(), 3u);
    const char* paths[] = {"music/album/01.wav", "music/album/02.flac", "music/album/disc2/03.wav"};
    int64_t units = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(tracks[i]["path"], paths[i]);  // sorted by path
        const Result m = run({"meter", paths[i], "--json", "--start", "2000-01-01T00:00:00"});
        ASSERT_EQ(m.code, 0) << m.err;
        const auto alone = nlohmann::json::parse(m.out);
        EXPECT_EQ(tracks[i]["accumulated_score"], alone["total"]["accumulated_score"]) << paths[i];
        EXPECT_EQ(tracks[i]["score_distribution"], alone["total"]["score_distribution"]) << paths[i];
        EXPECT_EQ(tracks[i]["dose_units"], alone["day"]["energy_score"]) << paths[i];
        EXPECT_EQ(tracks[i]["duration_s"], alone["total"]["duration_s"]) << paths[i];
        EXPECT_EQ(tracks[i]["laeq_dba"], alone["total"]["laeq_dba"]) << paths[i];
        EXPECT_EQ(tracks[i]["standard_dose_percent"], alone["total"]["standard_dose_percent"]) << paths[i];
        EXPECT_GT(tracks[i]["dose_units"].get<int64_t>(), 0);
        const double plays = tracks[i]["plays_to_full_dose"];
        EXPECT_NEAR(plays * tracks[i]["dose_units"].get<double>(), 2147483647.0, 1.0);
        units += tracks[i]["dose_units"].get<int64_t>();
    }
    EXPECT_EQ(doc["total"]["dose_units"], units);
    EXPECT_EQ(tracks[2]["max_score"], 2.5);
}

// One track's row worked out: every second at one step, a take each six
// seconds (a stretch of 6 s at 10 a second is 60, 35791396 units in single
// precision; 4 s, 40: 23860930; 6 s at 5: 17895698; 6 s at 0.078125:
// 279620), the plays to a full dose 2147483647 over that.
struct TrackCase {
    const char* name;
    int rate;
    double peak, hz;
    int seconds;
    std::vector<std::string> options;
    int step;
    double score;  // a second
    int64_t dose_units;
    double plays;
};

const TrackCase kTracks[] = {
    // 1600 Hz at 8000 Hz lies at the weighting's peak: -3.10 dB, 10 a second.
    // 400 s (66 takes of 60 and one of 40) pass one dose: the row is the
    // history's complete sum, not the day's capped one.
    {"above_one_dose", 8000, 0.99, 1600, 400, {}, 8, 10.0, 66 * int64_t{35791396} + 23860930, 0.8999999528937066},
    // 1 kHz at 0.9 of full scale weighs -6.02 dB: 5 a second on an earphone...
    {"earphone", 48000, 0.9, 1000, 12, {}, 7, 5.0, 2 * 17895698, 59.999996842816635},
    // ...and -23.02 dB on a headset at step 8 (+6 dB, then -23 dB, in amplitude):
    // 0.078125 a second
    {"bluetooth_step_8", 48000, 0.9, 1000, 12, {"--device", "bt", "--volume", "8"}, 1, 0.078125, 2 * 279620,
     3840.0036603247263},
};

void PrintTo(const TrackCase& c, std::ostream* os) { *os << c.name; }

class ScanTrack : public ToolTest, public ::testing::WithParamInterface<TrackCase> {};

TEST_P(ScanTrack, GivesTheWorkedRow) {
    const TrackCase& c = GetParam();
    write_tone(at("track.wav"), kWav16, c.rate, 1, c.peak, c.seconds, c.hz);
    std::vector<std::string> args = {"scan", "track.wav", "--json"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Result r = run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    const auto track = nlohmann::json::parse(r.out)["tracks"][0];
    EXPECT_EQ(track["score_distribution"][c.step]["score"], c.score);
    EXPECT_EQ(track["score_distribution"][c.step]["seconds"], c.seconds);
    EXPECT_DOUBLE_EQ(track["accumulated_score"].get<double>(), c.score * c.seconds);
    EXPECT_EQ(track["max_score"], c.score);
    EXPECT_EQ(track["dose_units"], c.dose_units);
    EXPECT_NEAR(track["plays_to_full_dose"].get<double>(), c.plays, 1e-9 * c.plays);
}

INSTANTIATE_TEST_SUITE_P(Tracks, ScanTrack, ::testing::ValuesIn(kTracks),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Scan, JobsChangeNothingButTheTime) {
    make_library();
    for (int i = 0; i < 6; ++i) write_tone(at("music/more" + std::to_string(i) + ".wav"), kWav16, 8000, 1, 0.1 * i, 3 + i);
    const Result one = run({"scan", "music", "--csv", "--jobs", "1"});
    const Result four = run({"scan", "music", "--csv", "--jobs", "4"});
    ASSERT_EQ(one.code, 0) << one.err;
    EXPECT_EQ(four.out, one.out);
    EXPECT_EQ(std::count(one.out.begin(), one.out.end(), '\n'), 1 + 9 + 1);  // header, tracks, total
}

TEST_F(Scan, FailuresGetTheirRowsAndTheRestFinish) {
    make_library();
    write_file(at("music/album/broken.wav"), "RIFF but nothing after");
    write_tone(at("music/7k.wav"), kWav16, 7000, 2, 0.3, 2);
    // A link to nothing is a track that failed, found in a folder or named.
    fs::create_symlink("nowhere.flac", at("music/album/gone.flac"));
    fs::create_symlink("nowhere.wav", at("named.wav"));
    const Result r = run({"scan", "music", "absent", "named.wav", "--json"});
    EXPECT_EQ(r.code, 2);
    const auto doc = nlohmann::json::parse(r.out);
    std::map<std::string, nlohmann::json> by_path;
    for (const auto& t : doc["tracks"]) by_path[t["path"]] = t;
    ASSERT_EQ(by_path.size(), 8u);
    for (const char* link : {"music/album/gone.flac", "named.wav"}) {
        EXPECT_NE(by_path[link]["error"].get<std::string>().find("is a link to nothing"), std::string::npos) << link;
    }
    EXPECT_NE(by_path["music/album/broken.wav"]["error"].get<std::string>().find("not an audio file libsndfile can decode"),
              std::string::npos);
    EXPECT_NE(by_path["music/7k.wav"]["error"].get<std::string>().find("7000 Hz"), std::string::npos);
    EXPECT_NE(by_path["absent"]["error"].get<std::string>().find("cannot be read"), std::string::npos);
    EXPECT_TRUE(by_path["music/album/01.wav"]["error"].is_null());
    EXPECT_GT(by_path["music/album/01.wav"]["dose_units"].get<int64_t>(), 0);
    EXPECT_EQ(doc["total"]["error"], "5 of 8 tracks failed");
}

// The table's columns line up whatever the numbers: every track starts
// under the header's "track".
TEST_F(Scan, TheTableLinesUp) {
    write_tone(at("a.wav"), kWav16, 48000, 2, 0.12, 3);  // scores 0.078125
    write_tone(at("b.wav"), kWav16, 48000, 2, 0.18, 3);  // 0.15625
    write_tone(at("c.wav"), kWav16, 48000, 2, 0.479, 3);  // 1.25
    write_tone(at("d.wav"), kWav16, 48000, 2, 0.0, 0.5);  // half a second of digital silence
    const Result r = run({"scan", "a.wav", "b.wav", "c.wav", "d.wav"});
    ASSERT_EQ(r.code, 0) << r.err;
    std::istringstream lines(r.out);
    std::string header, line;
    std::getline(lines, header);
    const std::size_t column = header.find("track");
    ASSERT_NE(column, std::string::npos) << header;
    for (const char* expected : {"a.wav", "b.wav", "c.wav", "d.wav", "total"}) {
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(line.find(expected), column) << line;
        if (std::string(expected) == "d.wav") {
            // Its half second as meter shows it, and silence said so.
            EXPECT_EQ(line.rfind("     0.5 s", 0), 0u) << line;
            EXPECT_NE(line.find(" silence "), std::string::npos) << line;
        }
    }
    EXPECT_NE(r.out.find("0.078125  a.wav"), std::string::npos) << r.out;
}

// Nothing to scan is said, not printed as an empty table.
TEST_F(Scan, AFolderWithoutAudioIsSaid) {
    fs::create_directories(at("nothing/here"));
    write_file(at("nothing/notes.txt"), "no audio");
    for (const char* form : {"--json", "--csv", "--jobs=1"}) {
        const Result r = run({"scan", "nothing", form});
        EXPECT_EQ(r.code, 2) << form;
        EXPECT_NE(r.err.find("no audio files in nothing"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << form;
    }
}

// The worker of a scan that is blocked on a FIFO (which sorts first, so with
// one job the first worker is the one blocked).
pid_t first_worker(pid_t scan) {
    pid_t worker = 0;
    for (int i = 0; i < 500 && worker == 0; ++i) {
        std::ifstream children("/proc/" + std::to_string(scan) + "/task/" + std::to_string(scan) + "/children");
        children >> worker;
        if (worker == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return worker;
}

// Waits at most a minute for the scan, never hanging the suite.
bool finished(pid_t scan, int& status) {
    pid_t done = 0;
    for (int i = 0; i < 3000 && done == 0; ++i) {
        done = ::waitpid(scan, &status, WNOHANG);
        if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (done == 0) {
        ::kill(scan, SIGKILL);
        ::waitpid(scan, &status, 0);
    }
    return done != 0;
}

// A worker killed: its track fails, the scan goes on.
TEST_F(Scan, AWorkerThatDiesCostsOnlyItsTrack) {
    write_tone(at("good.wav"), kWav16, 48000, 2, 0.479, 6);
    ASSERT_EQ(::mkfifo(at("a-stuck.wav").c_str(), 0600), 0);
    const pid_t scan = start({"scan", "good.wav", "a-stuck.wav", "--jobs", "1", "--csv"}, at("out"), at("err"));
    const pid_t worker = first_worker(scan);
    ASSERT_GT(worker, 0);
    ::kill(worker, SIGKILL);
    int status = 0;
    ASSERT_TRUE(finished(scan, status)) << "the scan did not finish once its worker was killed";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    const std::string out = read_file(at("out"));
    EXPECT_NE(out.find("a-stuck.wav,0.000,0,0,0.000000,0.00,,0,the worker metering it died (Killed)"), std::string::npos)
        << out;
    EXPECT_NE(out.find("good.wav,6.000,48000,2,7.500000"), std::string::npos) << out;
}

// Ctrl-C ends a scan with a message on a clean line, its workers with it, and
// prints no rows.
TEST_F(Scan, AnInterruptEndsTheScanAndItsWorkers) {
    write_tone(at("good.wav"), kWav16, 48000, 2, 0.479, 6);
    ASSERT_EQ(::mkfifo(at("a-stuck.wav").c_str(), 0600), 0);
    const pid_t scan = start({"scan", "good.wav", "a-stuck.wav", "--jobs", "1"}, at("out"), at("err"));
    const pid_t worker = first_worker(scan);
    ASSERT_GT(worker, 0);
    ::kill(scan, SIGINT);
    int status = 0;
    ASSERT_TRUE(finished(scan, status)) << "the scan did not end at SIGINT";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    const std::string err = read_file(at("err"));
    EXPECT_NE(err.find("interrupted after 0 of 2 tracks"), std::string::npos) << err;
    EXPECT_EQ(err.back(), '\n');
    EXPECT_EQ(read_file(at("out")), "");
    EXPECT_NE(::kill(worker, 0), 0) << "the worker outlived the scan";
}

}  // namespace
