// Each application's share of the dose, on real servers: streams played at
// once into a headphone sink share each second by their A-weighted energy and
// add up to the sink's dose; a loudspeaker's streams have no share; a stream
// that starts and stops within the minute has its seconds and no more; one
// application's two streams count as one; status --apps reads it all back.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <thread>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "listen_fixture.h"
#include "ovra_dose/dose_store.h"

namespace {

using namespace live_test;

// Each application's energy in a listener's database, and the sink's.
struct Shares {
    std::map<std::string, double> apps;
    double sum = 0;     // of the shares
    double minutes = 0;  // of the sink's minutes
};

Shares shares_in(const fs::path& db) {
    const ovra::dose::DoseReader reader(db);
    Shares s;
    for (const auto& row : reader.app_minutes(INT64_MIN, INT64_MAX)) {
        s.apps[row.app] += row.energy_pa2s;
        s.sum += row.energy_pa2s;
    }
    for (const auto& m : reader.minutes(INT64_MIN, INT64_MAX)) s.minutes += m.energy_pa2s;
    return s;
}

// `seconds` of white noise of peak `peak`, stereo, 48 kHz, after `lead`
// seconds of silence; each `seed` its own noise, so that streams played
// together add up in energy, not in amplitude.
void write_noise(const fs::path& path, double peak, int seconds, int lead, uint32_t seed) {
    std::vector<short> data;
    uint32_t x = seed;
    for (int i = 0; i < 2 * 48000 * seconds; ++i) {
        x = x * 1664525u + 1013904223u;
        const double u = static_cast<double>(x >> 8) / (1 << 24) * 2 - 1;
        data.push_back(i < 2 * 48000 * lead ? short{0} : static_cast<short>(std::lround(peak * 32767.0 * u)));
    }
    tool_test::write_samples(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, data);
}

// Plays each file into `sink` as application `app`, `delay` seconds after the
// first starts; waits for every one to end.
struct Play {
    std::string file, app;
    double delay = 0;
};

class ListenApps : public Listen {};

TEST_P(ListenApps, SharesEachSecondAmongTheApplications) {
    server_->add_sink("ears", "device.form_factor=headphone");
    server_->add_sink("spk", "device.form_factor=speaker");
    write_noise(at("loud.wav"), 0.5, 7, 1, 1);
    write_noise(at("quiet.wav"), 0.5 / std::sqrt(10.0), 7, 1, 2);  // 10 dB under
    write_noise(at("long.wav"), 0.5, 9, 1, 3);
    write_noise(at("brief1.wav"), 0.5, 2, 0, 4);
    write_noise(at("brief2.wav"), 0.5, 2, 0, 5);
    ASSERT_FALSE(HasFatalFailure());
    for (const std::string sink : {"ears", "spk"}) {
        listen(sink, {"--sink", sink, "--history", sink + ".bin", "--dose-db", sink + ".sqlite", "--json"});
    }
    wait_for_notice(listeners_[0], "metering ears");
    wait_for_notice(listeners_[1], "metering spk as a loudspeaker");
    ASSERT_FALSE(HasFatalFailure());

    const auto play = [&](const std::string& sink, const std::vector<Play>& plays) {
        std::vector<pid_t> players;
        const auto start = std::chrono::steady_clock::now();
        for (const Play& p : plays) {
            std::this_thread::sleep_until(start + std::chrono::duration<double>(p.delay));
            players.push_back(spawn({"paplay", "--device=" + sink, "--property=application.name=" + p.app,
                                     at(p.file).string()},
                                    at(p.file + ".paplay")));
        }
        for (pid_t p : players) EXPECT_EQ(wait_for(p, 30s), 0);
    };
    // Two applications 10 dB apart at once, and one on the loudspeaker.
    play("spk", {{"loud.wav", "Speaker"}});
    play("ears", {{"loud.wav", "Loud"}, {"quiet.wav", "Quiet"}});
    // One that plays on, and another (two streams of it) that starts three
    // seconds in and stops two seconds later.
    play("ears", {{"long.wav", "Long"}, {"brief1.wav", "Brief", 4.0}, {"brief2.wav", "Brief", 4.0}});
    const int64_t played = utc_now() + 2;  // the server's tail in
    for (const std::string sink : {"ears", "spk"}) wait_for_update(at(sink + ".bin"), played);
    for (auto& l : listeners_) EXPECT_EQ(end(l), 0) << l.stderr_text();

    Shares ears = shares_in(at("ears.sqlite"));
    ASSERT_GT(ears.minutes, 0);
    EXPECT_NEAR(ears.sum / ears.minutes, 1.0, 1e-9) << "the shares add up to the sink's dose";
    const double loud = ears.apps["Loud"], quiet = ears.apps["Quiet"];
    ASSERT_GT(quiet, 0);
    EXPECT_NEAR(loud / (loud + quiet), 10.0 / 11.0, 0.03) << loud << " : " << quiet;
    // Two streams for two seconds against one for eight: a half, where
    // counted apart (or only once) it would be a quarter.
    const double long_ = ears.apps["Long"], brief = ears.apps["Brief"];
    ASSERT_GT(long_, 0);
    EXPECT_NEAR(brief / long_, 0.5, 0.15) << brief << " : " << long_;
    const double named = loud + quiet + long_ + brief;
    EXPECT_GT(named / ears.sum, 0.9) << "what no stream explained is the rest";
    EXPECT_EQ(ears.apps.count("Speaker"), 0u);
    for (const auto& [app, energy] : ears.apps) {
        EXPECT_TRUE(app == "Loud" || app == "Quiet" || app == "Long" || app == "Brief" || app == "unknown") << app;
    }
    const Shares spk = shares_in(at("spk.sqlite"));
    EXPECT_TRUE(spk.apps.empty()) << "a loudspeaker's stream had a share";

    // The library's day, shared the same way: the same ten to one.
    std::map<std::string, double> day;
    for (const auto& a : ovra::dose::DoseReader(at("ears.sqlite")).day_apps(INT64_MIN, INT64_MAX)) day[a.app] = a.score;
    ASSERT_GT(day["Quiet"], 0);
    EXPECT_NEAR(day["Loud"] / (day["Loud"] + day["Quiet"]), 10.0 / 11.0, 0.03) << day["Loud"] << " : " << day["Quiet"];
    // A second's score is shared by the streams' energies, but the score
    // itself rises more slowly than the energy: while Brief's two streams
    // play beside Long (three times the energy), the ratio lies between a
    // score that does not rise at all (2 * 2/3 : 6 + 2/3, a fifth) and one
    // that rises with the energy (a half, as in the week).
    EXPECT_GT(day["Brief"] / day["Long"], 0.15) << day["Brief"] << " : " << day["Long"];
    EXPECT_LT(day["Brief"] / day["Long"], 0.6) << day["Brief"] << " : " << day["Long"];
    EXPECT_TRUE(ovra::dose::DoseReader(at("spk.sqlite")).day_apps(INT64_MIN, INT64_MAX).empty());

    // status --apps: the same shares, the largest first; the day's parts
    // add up to the library's day, as its hours count it.
    const auto r = run({"status", "--apps", "--json", "--dose-db", "ears.sqlite"});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto doc = nlohmann::json::parse(r.out);
    ASSERT_GE(doc["apps"].size(), 4u) << doc;
    EXPECT_EQ(doc["apps"][0]["app"], "Long") << doc;
    double share = 0, day_percent = 0;
    for (const auto& a : doc["apps"]) {
        share += a["share"].get<double>();
        day_percent += a["day_percent"].get<double>();
        EXPECT_NEAR(a["week_percent"].get<double>() / doc["percent"].get<double>(), a["share"].get<double>(), 1e-9);
    }
    EXPECT_NEAR(share, 1.0, 1e-9);
    const auto s = run({"status", "--json", "--history", "ears.bin", "--dose-db", "ears.sqlite"});
    ASSERT_EQ(s.code, 0) << s.err;
    const auto day_doc = nlohmann::json::parse(s.out);
    double units = 0;
    for (const auto& h : day_doc["hours_oldest_first"]) units += h.get<double>();
    ASSERT_GT(units, 0) << s.out;
    EXPECT_NEAR(day_percent / (100.0 * units / EP_FULL_DOSE), 1.0, 0.02) << doc;
}

INSTANTIATE_TEST_SUITE_P(Servers, ListenApps, ::testing::Values(Kind::pulseaudio, Kind::pipewire),
                         [](const auto& info) { return std::string(live_test::kind_name(info.param)); });

}  // namespace
