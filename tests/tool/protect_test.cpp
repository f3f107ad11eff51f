// ovra-ep listen protecting the listener, against real sound servers: at 500 %
// of the weekly dose the sink is lowered, through the server, to the volume
// at which the last minute would have been 80 dBA, and "Undo" on the notice
// puts it back; a second above RS2 is lowered by its excess; a cap holds
// whatever sets the volume; a quiet minute, or protection off, changes nothing;
// where one of two streams made most of the minute, that stream alone is
// lowered and put back.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "listen_fixture.h"
#include "ovra_dose/dose.h"
#include "ovra_dose/dose_store.h"
#include "tool_fixture.h"

namespace {

using live_test::count;
using live_test::json_lines;
using live_test::Kind;
using live_test::Listen;
using live_test::utc_now;

constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
constexpr uint32_t kFull = 65536;

// A 1 kHz sine of peak `peak` in both channels, uncalibrated: 110 dBA at full
// scale, so 110 + 20 log10(peak).
double tone_dba(double peak) { return 110.0 + 20.0 * std::log10(peak * 32767.0 / 32768.0); }

// A week's database holding, a day ago on `device`, what leaves `seconds` at
// `dba` to reach `doses` weekly doses (five unless said).
void seed_week(const fs::path& db, const std::string& device, int seconds, double dba, int doses = 5) {
    ovra::dose::DoseStore store(db.string(), {});
    const double energy = doses * ovra::dose::kAllowancePa2s - seconds * ovra::dose::energy_of_second_pa2s(dba);
    store.add_second(utc_now() - 86400, device, energy, 130.0);
    store.set_warned_step(doses - 1);  // the steps below were told when they came
    store.flush();
}

class Protect : public Listen {
public:
    // Each channel's volume as the server says, in its integers.
    std::vector<uint32_t> volume_of(const std::string& sink) {
        const auto r = server_->pactl({"get-sink-volume", sink});
        EXPECT_EQ(r.code, 0) << r.out;
        std::vector<uint32_t> channels;
        const std::regex raw(R"(:\s*(\d+)\s*/)");
        for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), raw); it != std::sregex_iterator(); ++it) {
            channels.push_back(static_cast<uint32_t>(std::stoul((*it)[1])));
        }
        return channels;
    }

    void wait_for_volume(const std::string& sink, const std::vector<uint32_t>& channels, const std::string& what) {
        server_->wait_until([&] { return volume_of(sink) == channels; },
                            what + ": " + sink + " at " + server_->pactl({"get-sink-volume", sink}).out);
    }

    std::vector<nlohmann::json> events(const Listener& l, const std::string& name) {
        std::vector<nlohmann::json> found;
        for (const auto& line : json_lines(l.stdout_text())) {
            if (line["event"] == name) found.push_back(line);
        }
        return found;
    }

    Listener& listen_to_ears(const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"--sink", "ears", "--history", "day.bin", "--dose-db", "dose.sqlite", "--json"};
        args.insert(args.end(), extra.begin(), extra.end());
        Listener& l = listen("live", args);
        wait_for_notice(l, "metering ears");
        return l;
    }
};

// The volume at which a minute heard at `level_dba` and 100 % would have been
// 80 dBA, on the server's cubic curve, in its integers, rounded down.
uint32_t volume_for_80(double level_dba) {
    return static_cast<uint32_t>(std::floor(kFull * std::pow(10.0, -(level_dba - 80.0) / 60.0)));
}

TEST_P(Protect, LowersAtFiveWeeklyDosesAndUndoPutsItBack) {
    server_->add_sink("ears", "device.form_factor=headphone");
    const double peak = 0.25;  // 97.96 dBA: under RS2, 18 dB over 80
    tool_test::write_tone(at("tone.wav"), kWav16, 48000, 2, peak, 14);
    seed_week(at("dose.sqlite"), "ears", 8, tone_dba(peak));
    start_notification_service();
    ASSERT_FALSE(HasFatalFailure());
    Listener& l = listen_to_ears({"--protect"});
    wait_for_notice(l, "protecting: the volume is lowered at 500 % of the weekly dose");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(volume_of("ears"), (std::vector<uint32_t>{kFull, kFull}));

    server_->play(at("tone.wav"), "ears");
    server_->wait_until([&] { return !events(l, "lowered").empty(); }, "the lowering (listen printed: " + l.stdout_text() + ")");
    const auto lowered = events(l, "lowered");
    ASSERT_EQ(lowered.size(), 1u) << l.stdout_text();
    EXPECT_EQ(lowered[0]["why"], "dose");
    EXPECT_EQ(lowered[0]["step_percent"], 500);
    EXPECT_EQ(lowered[0]["from"], 100.0);
    // The last minute was the tone (its first second may be cut by the sink waking).
    const double level = lowered[0]["level_dba"].get<double>();
    EXPECT_NEAR(level, tone_dba(peak), 0.5);
    const uint32_t expected = volume_for_80(level);
    EXPECT_EQ(lowered[0]["to_volume"], expected);
    EXPECT_NEAR(lowered[0]["to"].get<double>(), 100.0 * expected / kFull, 0.05);
    const auto now = volume_of("ears");
    ASSERT_EQ(now.size(), 2u);
    for (const uint32_t c : now) EXPECT_NEAR(static_cast<double>(c), static_cast<double>(expected), 1.0);
    const auto steps = events(l, "dose_step");
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(live_test::time_of(steps[0]), live_test::time_of(lowered[0])) << "lowered as the step was reached";

    choose("Undo");
    server_->wait_until([&] { return !events(l, "restored").empty(); }, "the Undo (listen printed: " + l.stdout_text() + ")");
    wait_for_volume("ears", {kFull, kFull}, "back where it was");
    EXPECT_EQ(events(l, "restored")[0]["to"], 100.0);
    EXPECT_EQ(events(l, "restored")[0]["why"], "undo");

    // For the hour after an Undo nothing lowers the sink: not even seconds
    // above RS2 (104 dBA), which are still told.
    tool_test::write_tone(at("louder.wav"), kWav16, 48000, 2, 0.5, 3);
    server_->play(at("louder.wav"), "ears");
    server_->wait_until([&] { return !events(l, "loud_second").empty(); }, "the loud second told");
    EXPECT_EQ(end(l), 0) << l.stderr_text();
    EXPECT_EQ(events(l, "lowered").size(), 1u) << l.stdout_text();
    EXPECT_EQ(volume_of("ears"), (std::vector<uint32_t>{kFull, kFull}));
}

// At 100 % to 400 % of the weekly dose the notice offers to lower the
// volume; chosen, it lowers the sink as the 500 % step would have.
TEST_P(Protect, LowerTheVolumeOnTheNoticeBelowFiveDoses) {
    server_->add_sink("ears", "device.form_factor=headphone");
    const double peak = 0.25;
    tool_test::write_tone(at("tone.wav"), kWav16, 48000, 2, peak, 10);
    seed_week(at("dose.sqlite"), "ears", 6, tone_dba(peak), 4);
    start_notification_service();
    ASSERT_FALSE(HasFatalFailure());
    Listener& l = listen_to_ears({"--protect"});
    ASSERT_FALSE(HasFatalFailure());
    server_->play(at("tone.wav"), "ears");
    server_->wait_until([&] { return !events(l, "dose_step").empty(); }, "the step (listen printed: " + l.stdout_text() + ")");
    ASSERT_EQ(events(l, "dose_step").size(), 1u) << l.stdout_text();
    EXPECT_EQ(events(l, "dose_step")[0]["step_percent"], 400);
    EXPECT_TRUE(events(l, "lowered").empty()) << "lowered without being asked at 400 %";
    EXPECT_EQ(volume_of("ears"), (std::vector<uint32_t>{kFull, kFull}));

    choose("Lower the volume");
    server_->wait_until([&] { return !events(l, "lowered").empty(); }, "the lowering (listen printed: " + l.stdout_text() + ")");
    const auto lowered = events(l, "lowered");
    EXPECT_EQ(lowered[0]["why"], "asked");
    const double level = lowered[0]["level_dba"].get<double>();
    EXPECT_NEAR(level, tone_dba(peak), 0.5);
    const uint32_t expected = volume_for_80(level);
    for (const uint32_t c : volume_of("ears")) EXPECT_NEAR(static_cast<double>(c), static_cast<double>(expected), 1.0);
    EXPECT_EQ(end(l), 0) << l.stderr_text();
}

TEST_P(Protect, ASecondAboveRs2IsLoweredByItsExcess) {
    server_->add_sink("ears", "device.form_factor=headphone");
    const double peak = 0.25;
    tool_test::write_tone(at("tone.wav"), kWav16, 48000, 2, peak, 5);
    ASSERT_FALSE(HasFatalFailure());
    Listener& l = listen_to_ears({"--protect", "--rs2", "90"});
    ASSERT_FALSE(HasFatalFailure());
    server_->play(at("tone.wav"), "ears");
    server_->wait_until([&] { return !events(l, "lowered").empty(); }, "the lowering (listen printed: " + l.stdout_text() + ")");
    EXPECT_EQ(end(l), 0) << l.stderr_text();
    const auto lowered = events(l, "lowered");
    ASSERT_FALSE(lowered.empty());
    EXPECT_EQ(lowered[0]["why"], "loud");
    EXPECT_EQ(lowered[0]["limit_dba"], 90.0);
    const double dba = lowered[0]["level_dba"].get<double>();
    EXPECT_GT(dba, 90.0);
    const double to = std::floor(kFull * std::pow(10.0, -(dba - 90.0) / 60.0));
    EXPECT_EQ(lowered[0]["to_volume"].get<double>(), to);
    EXPECT_NEAR(lowered[0]["to"].get<double>(), 100.0 * to / kFull, 0.05);
    // The seconds on their way as it was lowered are not lowered for again: at
    // most a first lowering from a second that the tone only began in, and a
    // second one to the tone's own excess.
    const double final_db = 60.0 * std::log10(static_cast<double>(volume_of("ears").at(0)) / kFull);
    EXPECT_GT(final_db, -(tone_dba(peak) - 90.0) - 1.0) << l.stdout_text();
    EXPECT_LE(lowered.size(), 2u) << l.stdout_text();
}

// The volume of the stream that application `app` plays, each channel's, as
// the server says; none when it plays none.
std::vector<uint32_t> stream_volume(live_test::LiveServer& server, const std::string& app) {
    const auto r = server.pactl({"list", "sink-inputs"});
    std::vector<uint32_t> channels;
    std::size_t from = 0;
    for (;;) {
        const auto start = r.out.find("Sink Input #", from);
        if (start == std::string::npos) return {};
        const auto end = r.out.find("Sink Input #", start + 1);
        const std::string block = r.out.substr(start, end == std::string::npos ? std::string::npos : end - start);
        from = start + 1;
        if (block.find("application.name = \"" + app + "\"") == std::string::npos) continue;
        const auto volume = block.find("\tVolume:");
        const std::string line = block.substr(volume, block.find('\n', volume) - volume);
        const std::regex raw(R"(:\s*(\d+)\s*/)");
        for (auto it = std::sregex_iterator(line.begin(), line.end(), raw); it != std::sregex_iterator(); ++it) {
            channels.push_back(static_cast<uint32_t>(std::stoul((*it)[1])));
        }
        return channels;
    }
}

TEST_P(Protect, LowersTheLoudStreamAlone) {
    server_->add_sink("ears", "device.form_factor=headphone");
    tool_test::write_tone(at("loud.wav"), kWav16, 48000, 2, 0.9, 20);   // 109 dBA
    tool_test::write_tone(at("quiet.wav"), kWav16, 44100, 2, 0.09, 20);  // 20 dB under, not in step with it
    start_notification_service();
    ASSERT_FALSE(HasFatalFailure());
    Listener& l = listen_to_ears({"--protect", "--rs2", "100"});
    ASSERT_FALSE(HasFatalFailure());
    std::vector<pid_t> players;
    for (const std::string app : {"Loud", "Quiet"}) {
        players.push_back(live_test::spawn({"paplay", "--device=ears", "--property=application.name=" + app,
                                            at(app == "Loud" ? "loud.wav" : "quiet.wav").string()},
                                           at(app + ".paplay")));
    }
    helpers_.insert(helpers_.end(), players.begin(), players.end());
    server_->wait_until([&] { return !events(l, "lowered").empty(); }, "the lowering (listen printed: " + l.stdout_text() + ")");
    const auto lowered = events(l, "lowered");
    EXPECT_EQ(lowered[0]["why"], "loud");
    EXPECT_EQ(lowered[0]["app"], "Loud") << lowered[0];
    EXPECT_EQ(lowered[0]["from"], 100.0);
    EXPECT_LT(lowered[0]["to"].get<double>(), 100.0);
    server_->wait_until([&] { return stream_volume(*server_, "Loud").at(0) < kFull; }, "the loud stream lowered");
    EXPECT_EQ(stream_volume(*server_, "Quiet"), (std::vector<uint32_t>{kFull, kFull})) << "the quiet one lowered";
    EXPECT_EQ(volume_of("ears"), (std::vector<uint32_t>{kFull, kFull})) << "the sink lowered";

    choose("Undo");
    server_->wait_until([&] { return !events(l, "restored").empty(); }, "the Undo (listen printed: " + l.stdout_text() + ")");
    EXPECT_EQ(events(l, "restored")[0]["app"], "Loud");
    server_->wait_until([&] { return stream_volume(*server_, "Loud") == std::vector<uint32_t>{kFull, kFull}; },
                        "the loud stream back where it was");
    EXPECT_EQ(volume_of("ears"), (std::vector<uint32_t>{kFull, kFull}));

    // For the hour after the Undo the stream stays where it was put back:
    // three more of its seconds, each above RS2, lower nothing.
    const auto seconds_metered = [&] {
        int64_t n = 0;
        for (const auto& m : ovra::dose::DoseReader(at("dose.sqlite").string()).minutes(INT64_MIN, INT64_MAX)) {
            n += m.seconds;
        }
        return n;
    };
    const int64_t restored = seconds_metered();
    server_->wait_until([&] { return seconds_metered() >= restored + 3; }, "three more seconds metered");
    EXPECT_EQ(events(l, "lowered").size(), 1u) << l.stdout_text();
    EXPECT_EQ(stream_volume(*server_, "Loud"), (std::vector<uint32_t>{kFull, kFull}));
    EXPECT_EQ(end(l), 0) << l.stderr_text();
}

TEST_P(Protect, ACapHoldsWhateverSetsTheVolume) {
    server_->add_sink("ears", "device.form_factor=headphone");
    ASSERT_EQ(run({"devices", "set", "ears", "--max-volume", "30"}).code, 0);
    const uint32_t cap = kFull * 30 / 100;
    // Without --protect: the cap is the person's own setting.
    Listener& l = listen_to_ears({});
    ASSERT_FALSE(HasFatalFailure());
    wait_for_volume("ears", {cap, cap}, "capped as the listener started");
    server_->set_volume("ears", "90%");
    wait_for_volume("ears", {cap, cap}, "capped after pactl set it to 90 %");
    // A louder left channel: the balance is kept.
    const auto r = server_->pactl({"set-sink-volume", "ears", "100%", "50%"});
    ASSERT_EQ(r.code, 0) << r.out;
    wait_for_volume("ears", {cap, cap / 2}, "capped with its balance");
    // A new cap, set while the listener runs, holds from then on.
    ASSERT_EQ(run({"devices", "set", "ears", "--max-volume", "20"}).code, 0);
    // 13107 is 20 %; the right channel keeps its share of the left: 9830 * 13107 / 19660.
    wait_for_volume("ears", {13107, 6553}, "capped anew");
    wait_for_notice(l, "devices.toml has changed: read again");
    EXPECT_EQ(end(l), 0) << l.stderr_text();
    const auto lowered = events(l, "lowered");
    ASSERT_EQ(lowered.size(), 1u) << "said once a minute at most: " << l.stdout_text();
    EXPECT_EQ(lowered[0]["why"], "max-volume");
    EXPECT_EQ(lowered[0]["max_percent"], 30);
    EXPECT_EQ(lowered[0]["times"], 1);
}

// Five weekly doses reached by a quiet minute with protection, or by a loud
// one without: the step is told, and the volume left as it was.
TEST_P(Protect, AQuietMinuteOrNoProtectionChangesNothing) {
    server_->add_sink("ears", "device.form_factor=headphone");
    const struct {
        const char* what;
        double peak;
        std::vector<std::string> options;
    } cases[] = {
        {"a quiet minute", 0.01, {"--protect"}},  // 70 dBA
        {"protection off", 0.25, {}},
    };
    for (const auto& c : cases) {
        for (const auto& e : fs::directory_iterator(at("."))) {
            const std::string name = e.path().filename();
            if (name.rfind("day.bin", 0) == 0 || name.rfind("dose.sqlite", 0) == 0) fs::remove(e.path());
        }
        tool_test::write_tone(at("tone.wav"), kWav16, 48000, 2, c.peak, 6);
        seed_week(at("dose.sqlite"), "ears", 3, tone_dba(c.peak));
        Listener& l = listen_to_ears(c.options);
        ASSERT_FALSE(HasFatalFailure());
        server_->play(at("tone.wav"), "ears");
        server_->wait_until([&] { return !events(l, "dose_step").empty(); }, std::string(c.what) + ": the step");
        EXPECT_EQ(end(l), 0) << l.stderr_text();
        EXPECT_EQ(volume_of("ears"), (std::vector<uint32_t>{kFull, kFull})) << c.what;
        EXPECT_EQ(count(l.stdout_text(), "\"lowered\""), 0u) << c.what << ": " << l.stdout_text();
        listeners_.clear();
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, Protect, ::testing::Values(Kind::pulseaudio, Kind::pipewire),
                         [](const auto& info) { return std::string(live_test::kind_name(info.param)); });

}  // namespace
