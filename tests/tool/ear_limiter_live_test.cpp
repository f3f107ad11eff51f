// The ear limiter that listen puts in front of a limited headphone sink, on
// real sound servers: a null sink marked as headphones, limited to 80 dBA at
// a sensitivity of 105 dB. What reaches the ear is read from the sink's own
// monitor with parec: a full-scale tone into the protected sink stays within
// half a dB over the limit in every 125 ms window, and a few dB under it,
// whatever the protected sink's volume; quiet pink noise passes as it was.
// The protected sink outlasts a killed listener, a new one takes it over,
// the limit taken away removes it; a server that cannot load the plugin is
// said so and keeps its streams where they play.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "listen_fixture.h"
#include "ovra_dose/dose_store.h"
#include "tool_fixture.h"

namespace {

using live_test::count;
using live_test::Kind;
using live_test::Listen;
using namespace std::chrono_literals;

constexpr double kLimit = 80.0;
constexpr double kSensitivity = 105.0;
constexpr int kRate = 48000;
constexpr int kWindow = kRate / 8;  // 125 ms

// Pink noise (Kellet's filter over white noise) at `rms_dbfs` (0 dB: the
// mean square of a full-scale sine), stereo, 16-bit, after `lead` seconds of
// silence.
void write_pink(const fs::path& path, double rms_dbfs, int seconds, int lead = 0) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> white(-1.0, 1.0);
    std::vector<double> pink(static_cast<std::size_t>(kRate * seconds));
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0, ms = 0;
    for (double& v : pink) {
        const double w = white(random);
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        v = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
        b6 = w * 0.115926;
        ms += v * v;
    }
    const double scale = std::sqrt(0.5 * std::pow(10.0, rms_dbfs / 10.0) / (ms / static_cast<double>(pink.size())));
    std::vector<short> data(static_cast<std::size_t>(2 * kRate * lead), 0);
    for (const double v : pink) {
        const auto s = static_cast<short>(std::lround(std::clamp(v * scale, -1.0, 1.0) * 32767.0));
        data.push_back(s);
        data.push_back(s);
    }
    tool_test::write_samples(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 2, data);
}

// The levels at the ear (dB, through the sensitivity) of the 125 ms windows,
// a window every 10 ms, of the louder channel; the windows with nothing in
// them (before and after the sound) left out.
std::vector<double> window_levels(const std::vector<float>& stereo) {
    std::vector<double> levels;
    const std::size_t frames = stereo.size() / 2;
    for (std::size_t start = 0; start + kWindow <= frames; start += kRate / 100) {
        double left = 0, right = 0;
        for (std::size_t i = start; i < start + kWindow; ++i) {
            left += static_cast<double>(stereo[2 * i]) * stereo[2 * i];
            right += static_cast<double>(stereo[2 * i + 1]) * stereo[2 * i + 1];
        }
        const double ms = std::max(left, right) / kWindow;
        if (ms > 1e-9) levels.push_back(kSensitivity + 10.0 * std::log10(2.0 * ms));
    }
    return levels;
}

// The mean square in dB from the first sound to the last, so that silence
// around it (a server waking its sink late) does not count.
double mean_db(const std::vector<float>& stereo) {
    const auto sound = [](float v) { return std::fabs(v) > 1e-6f; };
    const auto first = std::find_if(stereo.begin(), stereo.end(), sound);
    const auto last = std::find_if(stereo.rbegin(), stereo.rend(), sound).base();
    if (first >= last) return -300.0;
    double e = 0;
    for (auto it = first; it != last; ++it) e += static_cast<double>(*it) * *it;
    return 10.0 * std::log10(e / static_cast<double>(last - first));
}

// A 16-bit file's samples as the server hands them on, full scale 1.0.
std::vector<float> samples_of(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
    if (f == nullptr) return {};
    std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(f, samples.data(), info.frames);
    sf_close(f);
    return samples;
}

class EarLimit : public Listen {
public:
    void SetUp() override {
        // The server finds the plugin where the build puts it, unless a test
        // is of a server without it.
        if (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()).find("NoPlugin") ==
            std::string::npos) {
            ::setenv("LADSPA_PATH", OVRA_EP_LADSPA_BUILD_DIR, 1);
        } else {
            ::setenv("LADSPA_PATH", at("nothing").c_str(), 1);
        }
        Listen::SetUp();
        ASSERT_FALSE(HasFatalFailure());
#if !OVRA_EP_LADSPA_LOADABLE
        // A sanitizer build's plugin needs the sanitizer's runtime, which the
        // server does not have: it cannot load it, and says only that.
        if (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()).find("NoPlugin") ==
            std::string::npos) {
            GTEST_SKIP() << "the sanitizer build's plugin cannot be loaded into a server";
        }
#endif
        server_->add_sink("ears", "device.form_factor=headphone");
        ASSERT_FALSE(HasFatalFailure());
        server_->set_default("ears");
        ASSERT_FALSE(HasFatalFailure());
        const auto set = run({"devices", "set", "ears", "--limit", "80", "--sensitivity", "105"});
        ASSERT_EQ(set.code, 0) << set.err;
    }
    void TearDown() override {
        ::unsetenv("LADSPA_PATH");
        Listen::TearDown();
    }

    Listener& listen_limited(const std::string& name) {
        Listener& l = listen(name, {"--history", "day.bin", "--dose-db", "dose.sqlite", "--json"});
        wait_for_notice(l, "metering ears as");
        return l;
    }

    // What reaches the ear while `file` plays into `sink`: the ears' monitor,
    // as float samples.
    std::vector<float> heard(const fs::path& file, const std::string& sink) {
        const fs::path raw = at("heard.raw");
        fs::remove(raw);
        const pid_t parec = live_test::spawn(
            {"sh", "-c",
             "exec parec -d ears.monitor --raw --format=float32le --rate=48000 --channels=2 --latency-msec=20 > '" +
                 raw.string() + "'"},
            at("parec.log"));
        server_->wait_until([&] { return fs::exists(raw) && fs::file_size(raw) > 0; }, "parec recording");
        server_->play(file, sink);
        std::this_thread::sleep_for(300ms);
        live_test::stop(parec);
        std::ifstream in(raw, std::ios::binary);
        std::vector<float> samples(fs::file_size(raw) / sizeof(float));
        in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
        return samples;
    }

    // A full-scale tone into the protected sink comes out at the limit:
    // never more than 0.5 dB over it in any 125 ms window, and limited, not muted.
    void expect_limited(const std::string& what, double limit = kLimit) {
        SCOPED_TRACE(what);
        const auto levels = window_levels(heard(at("tone.wav"), "ears.protected"));
        ASSERT_GT(levels.size(), 100u) << "the tone reached the ear";
        const auto loudest = *std::max_element(levels.begin(), levels.end());
        EXPECT_LE(loudest, limit + 0.5);
        // The windows wholly inside the tone (not its start and end).
        std::vector<double> inside(levels.begin() + 20, levels.end() - 20);
        EXPECT_GE(*std::min_element(inside.begin(), inside.end()), limit - 3.0);
    }

    std::string sinks() { return server_->pactl({"list", "sinks", "short"}).out; }
    std::string default_sink() { return server_->pactl({"get-default-sink"}).out; }
};

TEST_P(EarLimit, HoldsWhateverTheVolume) {
    tool_test::write_tone(at("tone.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 2, 1.0, 3);
    Listener& l = listen_limited("live");
    wait_for_notice(l, "limiting ears: ears.protected holds the level at the ear at or below 80 dBA");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(default_sink(), "ears.protected\n") << "the default moved with it";
    EXPECT_NE(server_->pactl({"list", "sinks"}).out.find("(protected)"), std::string::npos);
    const auto listed = run({"devices", "--json"});
    ASSERT_EQ(listed.code, 0) << listed.err;
    for (const auto& row : nlohmann::json::parse(listed.out)["sinks"]) {
        if (row["sink"] == "ears") {
            EXPECT_EQ(row["limit_dba"], kLimit) << listed.out;
            EXPECT_TRUE(row["limiter_for"].is_null()) << listed.out;
        } else if (row["sink"] == "ears.protected") {
            EXPECT_EQ(row["limiter_for"], "ears") << listed.out;
        }
    }
    const auto text = run({"devices"});
    EXPECT_NE(text.out.find("(the listener's limiter in front of ears)"), std::string::npos) << text.out;
    expect_limited("at 100 %");

    // PipeWire applies the protected sink's volume before the limiter;
    // PulseAudio shares it with the sink, after the limiter, and the listener
    // holds that at 100 %.
    server_->set_volume("ears.protected", "150%");
    server_->wait_until([&] { return server_->pactl({"get-sink-volume", "ears"}).out.find("/ 100% /") != std::string::npos; },
                        "the sink after the limiter at 100 %");
    expect_limited("the protected sink at 150 %");
    server_->set_volume("ears.protected", "100%");
    // The sink's own volume, after the limiter, is held at 100 %.
    server_->set_volume("ears", "150%");
    server_->wait_until([&] { return server_->pactl({"get-sink-volume", "ears"}).out.find("/ 100% /") != std::string::npos; },
                        "the sink after the limiter back at 100 %");
    expect_limited("the sink set to 150 %");

    // A stream sent to the sink itself by name is moved in front of it
    // within a second: past that, the tone is held at the limit.
    const auto sent_past = window_levels(heard(at("tone.wav"), "ears"));
    ASSERT_GT(sent_past.size(), 200u);
    EXPECT_LE(*std::max_element(sent_past.begin() + 100, sent_past.end()), kLimit + 0.5);

    // Quiet pink noise (about 65 dBA) passes as it was, once the limiter has
    // recovered from the tone (PipeWire runs the filter only while something
    // plays into it: the silence before the noise is its time to recover).
    write_pink(at("pink.wav"), -40.0, 3, 3);
    const auto through = heard(at("pink.wav"), "ears.protected");
    EXPECT_NEAR(mean_db(through), mean_db(samples_of(at("pink.wav"))), 0.2) << "unchanged below the limit";
    const auto quiet = window_levels(through);
    ASSERT_FALSE(quiet.empty());
    EXPECT_LT(*std::max_element(quiet.begin(), quiet.end()), kLimit - 10);
    EXPECT_EQ(end(l), 0) << l.stderr_text();
    // The dose is shared among the applications that played into the
    // protected sink (paplay names itself), not given to the limiter's own
    // stream on the sink behind it.
    std::map<std::string, double> apps;
    double all = 0;
    for (const auto& row : ovra::dose::DoseReader(at("dose.sqlite")).app_minutes(INT64_MIN, INT64_MAX)) {
        apps[row.app] += row.energy_pa2s;
        all += row.energy_pa2s;
    }
    ASSERT_GT(all, 0.0);
    EXPECT_GT(apps["paplay"], 0.5 * all) << "the streams in front of the limiter weighed";
}

TEST_P(EarLimit, OutlastsAKilledListener) {
    tool_test::write_tone(at("tone.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 2, 1.0, 3);
    Listener& first = listen_limited("first");
    wait_for_notice(first, "limiting ears: ears.protected holds");
    ASSERT_FALSE(HasFatalFailure());
    end(first, SIGKILL);
    expect_limited("after the listener was killed");

    Listener& second = listen_limited("second");
    wait_for_notice(second, "ears.protected, left in the server before, is taken over");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(count(sinks(), "ears.protected"), 1u) << sinks();
    EXPECT_EQ(count(server_->pactl({"list", "modules", "short"}).out, "module-ladspa-sink"), 1u);
    expect_limited("taken over");

    // A new limit: the filter put back with it, still one.
    ASSERT_EQ(run({"devices", "set", "ears", "--limit", "90"}).code, 0);
    wait_for_notice(second, "ears.protected now holds the level at the ear at or below 90 dBA");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(count(server_->pactl({"list", "modules", "short"}).out, "module-ladspa-sink"), 1u);
    EXPECT_EQ(default_sink(), "ears.protected\n");
    expect_limited("at a limit of 90 dBA", 90.0);

    // The person takes the limit away: the filter goes, the default and the
    // streams go back to the sink.
    ASSERT_EQ(run({"devices", "set", "ears", "--limit", "none"}).code, 0);
    wait_for_notice(second, "ears has no limit now: ears.protected is removed");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(count(sinks(), "ears.protected"), 0u) << sinks();
    EXPECT_EQ(default_sink(), "ears\n");
    EXPECT_EQ(end(second), 0) << second.stderr_text();
}

// Within a minute of limiting, a line says how much the limiter took off
// and for how long: a full-scale tone is 105 dBA at the ear, 25 dB over.
TEST_P(EarLimit, SaysWhatItTookOffOnceAMinute) {
    tool_test::write_tone(at("tone.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 2, 1.0, 4);
    Listener& l = listen_limited("live");
    wait_for_notice(l, "limiting ears: ears.protected holds");
    ASSERT_FALSE(HasFatalFailure());
    server_->play(at("tone.wav"), "ears.protected");
    const auto limited = [&] {
        std::vector<nlohmann::json> found;
        for (const auto& line : live_test::json_lines(l.stdout_text())) {
            if (line["event"] == "limited") found.push_back(line);
        }
        return found;
    };
    // The tone may fall across two minutes: each says what fell in it.
    const auto seconds = [&] {
        double sum = 0;
        for (const auto& line : limited()) sum += line["seconds"].get<double>();
        return sum;
    };
    server_->wait_until([&] { return seconds() >= 3.0; }, "the limiter's minute (listen printed: " + l.stdout_text() + ")",
                        70s);
    EXPECT_EQ(end(l), 0) << l.stderr_text();
    const auto lines = limited();
    ASSERT_LE(lines.size(), 2u);
    double deepest = 0;
    for (const auto& line : lines) {
        EXPECT_EQ(line["sink"], "ears");
        EXPECT_EQ(line["limit_dba"], kLimit);
        deepest = std::max(deepest, line["reduction_db"].get<double>());
    }
    if (lines.size() == 2) {
        EXPECT_NE(lines[0]["time"], lines[1]["time"]) << "once a minute at most";
    }
    EXPECT_NEAR(deepest, kSensitivity - kLimit, 2.0) << l.stdout_text();
    EXPECT_LE(seconds(), 6.0) << l.stdout_text();
}

TEST_P(EarLimit, NoPluginFallsBack) {
    Listener& l = listen_limited("live");
    wait_for_notice(l, "no limiter in front of ears: module-ladspa-sink: ");
    ASSERT_FALSE(HasFatalFailure());
    const std::string said = l.stderr_text();
    EXPECT_NE(said.find("ovra-ep-limiter.so on its LADSPA_PATH"), std::string::npos) << said;
    EXPECT_NE(said.find("; the volume-based protection goes on"), std::string::npos) << said;
    EXPECT_EQ(count(said, "no limiter in front of ears"), 1u) << "said once";
    EXPECT_EQ(count(sinks(), "ears.protected"), 0u) << sinks();
    EXPECT_EQ(default_sink(), "ears\n") << "nothing moved to a sink that does not play";
    EXPECT_EQ(end(l), 0) << l.stderr_text();
}

INSTANTIATE_TEST_SUITE_P(Servers, EarLimit, ::testing::Values(Kind::pulseaudio, Kind::pipewire),
                         [](const auto& info) { return std::string(live_test::kind_name(info.param)); });

}  // namespace
