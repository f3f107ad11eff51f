// Every format decoded as a player's output stage would send it: the same
// signals written as 16-bit, 24-bit and float WAV, AIFF, FLAC, Ogg Vorbis,
// Opus and MP3. Lossless files give exactly the 16-bit file's per-second
// scores, lossy ones the same day within one percent; a float file above full
// scale clips. Each format meters the same from a pipe as from its file; only
// a file cut short is said to end early, and an MP3 meters to its last frame
// whatever length its size suggests; an input that cannot be decoded is said
// so in the program's words, and the MP3 decoder's own notes never reach
// standard error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <iterator>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tool_fixture.h"

namespace {

using namespace tool_test;

constexpr int kRate = 48000;
constexpr int kSeconds = 30;

struct Signal {
    const char* name;
    std::vector<double> samples;  // mono, +-1.0 full scale (may go beyond)
    bool loud;                    // scores above zero
};

std::vector<double> tone(double peak) {
    std::vector<double> x(kRate * kSeconds);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = peak * std::sin(2.0 * M_PI * 1000.0 * double(i % kRate) / kRate);
    return x;
}

std::vector<double> noise(double amplitude) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> d(-amplitude, amplitude);
    std::vector<double> x(kRate * kSeconds);
    for (double& v : x) v = d(rng);
    return x;
}

// The signal as 16-bit samples: scaled by 2^15, rounded, clipped.
std::vector<short> pcm16(const std::vector<double>& x) {
    std::vector<short> s;
    for (double v : x) s.push_back(static_cast<short>(std::clamp(std::lround(v * 32768.0), -32768L, 32767L)));
    return s;
}

struct Format {
    const char* name;
    int format;
    bool lossless;
};

const Format kFormats[] = {
    {"wav16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, true},
    {"wav24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, true},
    {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, true},
    {"aiff.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, true},
    {"flac.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, true},
    {"vorbis.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, false},
    {"opus.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, false},
    {"mp3.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, false},
};

// Writes the signal in `format`: integer formats from its 16-bit samples (24
// bits: the same samples, eight bits lower), the rest from the signal itself.
void write_signal(const fs::path& path, const Format& f, const std::vector<double>& x) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 1;
    info.format = f.format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    const auto s = pcm16(x);
    const auto frames = static_cast<sf_count_t>(x.size());
    if ((f.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_24) {
        std::vector<int> wide;
        for (short v : s) wide.push_back(int{v} * 65536);
        ASSERT_EQ(sf_writef_int(file, wide.data(), frames), frames);
    } else if ((f.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16) {
        ASSERT_EQ(sf_writef_short(file, s.data(), frames), frames);
    } else {
        std::vector<float> v(x.begin(), x.end());
        ASSERT_EQ(sf_writef_float(file, v.data(), frames), frames);
    }
    sf_close(file);
}

nlohmann::json metered_once(const ToolTest& t, const std::string& file) {
    const Result r = t.run({"meter", file, "--per-second", "--json", "--start", "2026-06-01T12:00"});
    EXPECT_EQ(r.code, 0) << file << ": " << r.err;
    return r.code == 0 ? nlohmann::json::parse(r.out) : nlohmann::json{};
}

nlohmann::json metered(const ToolTest& t, const std::string& file) {
    const Result r = t.run({"meter", file, "--repeat", "20", "--per-second", "--json", "--start", "2026-06-01T12:00"});
    EXPECT_EQ(r.code, 0) << file << ": " << r.err;
    return r.code == 0 ? nlohmann::json::parse(r.out) : nlohmann::json{};
}

std::vector<float> scores(const nlohmann::json& doc) {
    std::vector<float> out;
    for (const auto& row : doc["per_second"]) out.push_back(row["score"].get<float>());
    return out;
}

class Decoding : public ToolTest {};

TEST_F(Decoding, EveryFormatMetersAsItsSixteenBitSamples) {
    // The quiet tone (-20 dBFS) scores 0 a second: a file normalised to its
    // own peak would score it like a full-scale one.
    const Signal signals[] = {
        {"quiet_tone", tone(0.1), false}, {"loud_tone", tone(0.5), true}, {"noise", noise(0.42), true}};
    for (const Signal& sig : signals) {
        const std::string reference = std::string(sig.name) + "." + kFormats[0].name;
        write_signal(at(reference), kFormats[0], sig.samples);
        const auto expected = metered(*this, reference);
        const auto expected_scores = scores(expected);
        ASSERT_EQ(expected_scores.size(), std::size_t{20 * kSeconds});
        for (const Format& f : kFormats) {
            const std::string file = std::string(sig.name) + "." + f.name;
            write_signal(at(file), f, sig.samples);
            const auto got = metered(*this, file);
            if (f.lossless) {
                EXPECT_EQ(scores(got), expected_scores) << file;
            } else {
                EXPECT_NEAR(got["day"]["percent"].get<int>(), expected["day"]["percent"].get<int>(), 1) << file;
            }
        }
        if (sig.loud) {
            EXPECT_GT(expected["day"]["energy_score"].get<int64_t>(), 0) << sig.name;
        } else {
            // -20 dBFS at 1 kHz weighs -25.1 dB, under the lowest threshold (-25.00 dB)
            EXPECT_EQ(expected_scores, std::vector<float>(expected_scores.size(), 0.0f)) << sig.name;
            EXPECT_EQ(expected["day"]["energy_score"], 0) << sig.name;
        }
    }
}

// A float file beyond full scale is clipped there, as an output stage clips,
// not scaled down to fit: it meters as the clipped 16-bit signal, louder than
// the full-scale tone that scaling would make of it.
TEST_F(Decoding, FloatBeyondFullScaleClips) {
    const auto over = tone(1.5);
    std::vector<double> clipped;
    for (double v : over) clipped.push_back(std::clamp(v, -1.0, 32767.0 / 32768.0));
    write_signal(at("over.wav"), kFormats[2], over);
    write_signal(at("clipped.wav"), kFormats[0], clipped);
    write_signal(at("full.wav"), kFormats[0], tone(32767.0 / 32768.0));
    const auto a = scores(metered(*this, "over.wav"));
    EXPECT_EQ(a, scores(metered(*this, "clipped.wav")));
    const auto full = scores(metered(*this, "full.wav"));
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(full.empty());
    EXPECT_GT(a.front(), full.front());
}

// Runs ovra-ep with its standard input a pipe that the test feeds `bytes` into
// a few kilobytes at a time, as `cat FILE | ovra-ep ...` does: the program can
// neither seek in it nor learn its length. (The child opens the pipe's read
// end through /dev/fd; the write end closes at exec.)
Result run_on_pipe(const ToolTest& t, const std::vector<std::string>& args, const std::string& bytes) {
    std::signal(SIGPIPE, SIG_IGN);  // a program that stops reading ends the feeding, not the test
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {-1, "", "no pipe"};
    const fs::path out = t.at(".stdout"), err = t.at(".stderr");
    const pid_t pid = t.start(args, out, err, "/dev/fd/" + std::to_string(fds[0]));
    ::close(fds[0]);
    for (std::size_t put = 0; put < bytes.size();) {
        const ssize_t n = ::write(fds[1], bytes.data() + put, std::min<std::size_t>(bytes.size() - put, 4000));
        if (n <= 0) break;
        put += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    Result r{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), read_file(out), read_file(err)};
    fs::remove(out);
    fs::remove(err);
    return r;
}

TEST_F(Decoding, EveryFormatMetersFromAPipeAsFromItsFile) {
    const auto signal = noise(0.42);
    for (const Format& f : kFormats) {
        write_signal(at(f.name), f, signal);
        const std::vector<std::string> args = {"meter", "-", "--per-second", "--json", "--start", "2026-06-01T12:00"};
        const Result piped = run_on_pipe(*this, args, read_file(at(f.name)));
        ASSERT_EQ(piped.code, 0) << f.name << ": " << piped.err;
        EXPECT_EQ(piped.err, "") << f.name;  // no warning that a complete file ends early
        const auto got = nlohmann::json::parse(piped.out);
        const auto named = metered_once(*this, f.name);
        EXPECT_EQ(got["per_second"], named["per_second"]) << f.name;
        EXPECT_EQ(got["day"], named["day"]) << f.name;
    }
}

// Where a pipe's bytes cannot be kept, the program says so and where.
TEST_F(Decoding, APipeThatCannotBeKeptIsRefused) {
    const std::string nowhere = at("no-such-directory").string();
    const char* before = std::getenv("TMPDIR");
    const std::string kept = before != nullptr ? before : "";
    ::setenv("TMPDIR", nowhere.c_str(), 1);
    const Result r = run_on_pipe(*this, {"meter", "-"}, std::string(100000, 'x'));
    if (before != nullptr) {
        ::setenv("TMPDIR", kept.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "ovra-ep: standard input: cannot be kept in a temporary file in " + nowhere +
                         " (No such file or directory)\n");
    EXPECT_EQ(r.out, "");
}

// Runs an encoder's command line in the test's directory, its standard
// output a pipe (so that a writer to "-" cannot seek back in what it wrote):
// the exit status and that output.
Result encode(const ToolTest& t, const std::string& line) {
    std::istringstream words(line);
    std::vector<std::string> argv{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {-1, "", "no pipe"};
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(t.dir_.c_str()) != 0 || ::dup2(fds[1], STDOUT_FILENO) < 0) ::_exit(127);
        std::vector<char*> v;
        for (auto& a : argv) v.push_back(a.data());
        v.push_back(nullptr);
        ::execvp(v[0], v.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), out, ""};
}

enum class Damage { none, cut_in_half, zeros_in_the_middle, sizes_all_ones };

struct Ending {
    const char* name;
    const char* file;
    const char* encoder;  // a command line that makes `file` of source.wav (44.1 kHz), or nullptr...
    int format;           // ...the libsndfile format it is written in
    Damage damage;
    bool said_to_end_early;
};

const Ending kEndings[] = {
    // lame -t writes no tag that gives the length: libmpg123 would estimate it
    // from the size and the first frame; at 44.1 kHz (frames of 417 and 418
    // bytes) the estimate lies beyond a CBR file's end, and short of a VBR's.
    {"untagged_cbr_mp3", "cbr.mp3", "lame --quiet -t --cbr -b 128 source.wav cbr.mp3", 0, Damage::none, false},
    {"untagged_vbr_mp3", "vbr.mp3", "lame --quiet -t -V 4 source.wav vbr.mp3", 0, Damage::none, false},
    {"tagged_mp3", "tagged.mp3", "lame --quiet --cbr -b 128 source.wav tagged.mp3", 0, Damage::none, false},
    // The decoder skips what it cannot take and finds the next frame, silently
    // (on the reader thread).
    {"damaged_mp3", "damaged.mp3", "lame --quiet -t --cbr -b 128 source.wav damaged.mp3", 0,
     Damage::zeros_in_the_middle, false},
    // Written to a pipe, sox's AIFF gives sizes it could not know yet; a WAV
    // writer's stand-in for them is all ones.
    {"sox_aiff_from_a_pipe", "sox.aiff", "sox source.wav -t aiff -", 0, Damage::none, false},
    {"wav_sizes_unknown", "unknown.wav", nullptr, SF_FORMAT_WAV | SF_FORMAT_PCM_16, Damage::sizes_all_ones, false},
    {"cut_wav", "cut.wav", nullptr, SF_FORMAT_WAV | SF_FORMAT_PCM_16, Damage::cut_in_half, true},
    {"cut_aiff", "cut.aiff", nullptr, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, Damage::cut_in_half, true},
    {"cut_flac", "cut.flac", nullptr, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, Damage::cut_in_half, true},
};

void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

class Endings : public ToolTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(Endings, OnlyAFileCutShortIsSaidToEndEarly) {
    const Ending& e = GetParam();
    if (e.encoder != nullptr) {
        write_tone(at("source.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 0.5, 7);
        const Result encoded = encode(*this, e.encoder);
        ASSERT_EQ(encoded.code, 0) << e.encoder << " (scripts/install-deps installs lame and sox)";
        if (!encoded.out.empty()) write_file(at(e.file), encoded.out);
    } else {
        write_tone(at(e.file), e.format, 44100, 2, 0.5, 7);
    }
    std::string bytes = read_file(at(e.file));
    if (e.damage == Damage::cut_in_half) bytes.resize(bytes.size() / 2);
    if (e.damage == Damage::zeros_in_the_middle) {  // between two frames, before a frame's sync word
        const std::size_t frame = bytes.find("\xff\xfb", bytes.size() / 2);
        ASSERT_NE(frame, std::string::npos);
        bytes.insert(frame, 500, '\0');
    }
    if (e.damage == Damage::sizes_all_ones) {  // the RIFF chunk's and the data chunk's
        const std::size_t data = bytes.find("data");
        ASSERT_NE(data, std::string::npos);
        bytes.replace(4, 4, "\xff\xff\xff\xff");
        bytes.replace(data + 4, 4, "\xff\xff\xff\xff");
    }
    write_file(at(e.file), bytes);

    const Result meter = run({"meter", e.file});
    ASSERT_EQ(meter.code, 0) << meter.err;
    const Result scan = run({"scan", e.file, "--json"});
    ASSERT_EQ(scan.code, 0) << scan.err;
    EXPECT_EQ(scan.err, "");
    const auto doc = nlohmann::json::parse(scan.out);
    const auto& track = doc["tracks"][0];
    if (e.said_to_end_early) {
        const std::string start = std::string("ovra-ep: warning: ") + e.file + " ends after 3.";
        EXPECT_EQ(meter.err.rfind(start, 0), 0u) << meter.err;
        EXPECT_NE(meter.err.find(" s, before the end its header gives\n"), std::string::npos) << meter.err;
        EXPECT_EQ(track["note"], "ends before the end its header gives");
    } else {
        EXPECT_EQ(meter.err, "");
        EXPECT_EQ(track["note"], nullptr);
        EXPECT_GT(track["duration_s"].get<double>(), 6.9);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Endings, ::testing::ValuesIn(kEndings),
                         [](const auto& info) { return std::string(info.param.name); });

std::string random_bytes(std::size_t n) {
    std::mt19937 rng(11);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xff);
    return s;
}

enum class Kind { file, missing, directory, pipe };

struct Undecodable {
    const char* name;
    Kind kind;
    const char* file;
    std::string bytes;
    const char* message;  // the one line on standard error, after "ovra-ep: "
};

const Undecodable kUndecodable[] = {
    {"text_named_mp3", Kind::file, "x.mp3", "this is not a sound\n",
     "x.mp3: not an audio file libsndfile can decode (no audio stream found in it)"},
    {"noise_named_mp3", Kind::file, "noise.mp3", random_bytes(5000),
     "noise.mp3: not an audio file libsndfile can decode (no audio stream found in it)"},
    {"empty_mp3", Kind::file, "empty.mp3", "", "empty.mp3: not an audio file libsndfile can decode (no audio stream found in it)"},
    {"text_named_wav", Kind::file, "x.wav", "this is not a sound\n",
     "x.wav: not an audio file libsndfile can decode (unknown format)"},
    {"empty_flac", Kind::file, "empty.flac", "", "empty.flac: not an audio file libsndfile can decode (unknown format)"},
    {"wav_without_data", Kind::file, "nodata.wav", std::string("RIFF\x10\0\0\0WAVEjunk", 16),
     "nodata.wav: not an audio file libsndfile can decode (Error in WAV file. No 'data' chunk marker)"},
    {"text_on_a_pipe", Kind::pipe, "-", "this is not a sound\n",
     "standard input: not an audio file libsndfile can decode (unknown format)"},
    {"missing", Kind::missing, "absent.wav", "", "absent.wav: cannot be read (No such file or directory)"},
    {"directory", Kind::directory, "music", "", "music: is a directory, not an audio file"},
};

void PrintTo(const Undecodable& u, std::ostream* os) { *os << u.name; }

class Undecodables : public ToolTest, public ::testing::WithParamInterface<Undecodable> {};

// One message naming the input and what is wrong, nothing of the decoder's,
// exit 2; in a scan the same words are the file's row.
TEST_P(Undecodables, SayWhatIsWrongAndNothingElse) {
    const Undecodable& u = GetParam();
    if (u.kind == Kind::file) write_file(at(u.file), u.bytes);
    if (u.kind == Kind::directory) fs::create_directories(at(u.file));
    const Result r = u.kind == Kind::pipe ? run_on_pipe(*this, {"meter", "-"}, u.bytes) : run({"meter", u.file});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, std::string("ovra-ep: ") + u.message + "\n");
    EXPECT_EQ(r.out, "");
    if (u.kind == Kind::file || u.kind == Kind::missing) {
        const Result scan = run({"scan", u.file, "--json"});
        EXPECT_EQ(scan.code, 2);
        EXPECT_EQ(scan.err, "");
        const std::string words = std::string(u.message).substr(std::string(u.file).size() + 2);
        EXPECT_EQ(nlohmann::json::parse(scan.out)["tracks"][0]["error"], words);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Undecodables, ::testing::ValuesIn(kUndecodable),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
