// Every format decoded as a player's output stage would send it: the same
// signals written as 16-bit, 24-bit and float WAV, FLAC, Ogg Vorbis, Opus and
// MP3. Lossless files give exactly the 16-bit file's per-second scores, lossy
// ones the same day within one percent; a float file above full scale clips.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <random>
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

}  // namespace
