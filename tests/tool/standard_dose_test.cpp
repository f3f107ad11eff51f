// The standard's figures through the binary: the level convention (a full-
// scale 1 kHz sine in both channels is 0 dBFS(A), the sensitivity's dBA),
// meter and scan agreeing on a file's LAeq and dose whatever the device, and
// status reading the week from a database a listener wrote, by application too.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ovra_dose/dose.h"
#include "ovra_dose/dose_store.h"
#include "tool_fixture.h"

namespace {

using namespace tool_test;

constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

class StandardDose : public ToolTest {
public:
    nlohmann::json json_of(const std::vector<std::string>& args) const {
        const Result r = run(args);
        EXPECT_EQ(r.code, 0) << r.err;
        return r.code == 0 ? nlohmann::json::parse(r.out) : nlohmann::json{};
    }
};

TEST_F(StandardDose, TheLevelConvention) {
    write_tone(at("full.wav"), kWav16, 48000, 2, 1.0, 4);
    write_tone(at("one-channel.wav"), kWav16, 44100, 1, 1.0, 4);  // mono plays in both channels
    write_tone(at("tenth.wav"), kWav16, 48000, 2, 0.1, 4);
    const struct {
        const char* file;
        std::vector<std::string> options;
        double laeq;
        bool calibrated;
        const char* said;
    } cases[] = {
        {"full.wav", {}, 110.0, false, "LAeq                110.0 dBA (uncalibrated: 0 dBFS(A) taken as 110.0 dBA)"},
        {"full.wav", {"--sensitivity", "100"}, 100.0, true, "LAeq                100.0 dBA (calibrated: 0 dBFS(A) is 100.0 dBA)"},
        {"one-channel.wav", {}, 110.0, false, "110.0 dBA"},
        {"tenth.wav", {"--sensitivity", "94.5"}, 74.5, true, "74.5 dBA"},
        // The headset's samples before its volume: step 15 is the library's +6 dB.
        {"full.wav", {"--device", "bt", "--volume", "15"}, 116.0, false, "116.0 dBA"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"meter", c.file, "--per-second", "--start", "2026-06-01T12:00"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Result text = run(args);
        ASSERT_EQ(text.code, 0) << text.err;
        EXPECT_NE(text.out.find(c.said), std::string::npos) << c.file << "\n" << text.out;
        args.push_back("--json");
        const auto doc = json_of(args);
        EXPECT_NEAR(doc["total"]["laeq_dba"].get<double>(), c.laeq, 0.01) << c.file;
        EXPECT_EQ(doc["sensitivity"]["calibrated"], c.calibrated) << c.file;
        // Every second of audio carries its level; each is the file's here.
        ASSERT_EQ(doc["per_second"].size(), 4u) << c.file;
        for (const auto& row : doc["per_second"]) EXPECT_NEAR(row["dba"].get<double>(), c.laeq, 0.02) << c.file;
        // Four seconds of it, in percent of 1.6 Pa^2 h.
        const double percent = 100.0 * 4 * 4e-10 * std::pow(10.0, c.laeq / 10) / ovra::dose::kAllowancePa2s;
        EXPECT_NEAR(doc["total"]["standard_dose_percent"].get<double>() / percent, 1.0, 0.003) << c.file;
    }
}

// The same file gives the same standard's figures in meter, in scan (in its
// worker) and in each of scan's forms, on either device.
TEST_F(StandardDose, MeterAndScanAgree) {
    write_tone(at("a.wav"), kWav16, 44100, 2, 0.3, 3);
    write_file(at("b.wav"), read_file(at("a.wav")).substr(0, 44 + 4 * 44100 * 2 + 4 * 1000));  // 2.02 s, header says 3 s
    const std::vector<std::vector<std::string>> devices = {{}, {"--device", "bt", "--volume", "8", "--sensitivity", "97"}};
    for (const auto& device : devices) {
        const auto scan = [&](const char* form) {
            std::vector<std::string> args = {"scan", "a.wav", "b.wav", form};
            args.insert(args.end(), device.begin(), device.end());
            return args;
        };
        const auto rows = json_of(scan("--json"));
        ASSERT_EQ(rows["tracks"].size(), 2u);
        double sum = 0;
        for (const auto& track : rows["tracks"]) {
            std::vector<std::string> meter = {"meter", track["path"], "--json"};
            meter.insert(meter.end(), device.begin(), device.end());
            const auto alone = json_of(meter);
            EXPECT_EQ(track["laeq_dba"], alone["total"]["laeq_dba"]) << track["path"];
            EXPECT_EQ(track["standard_dose_percent"], alone["total"]["standard_dose_percent"]) << track["path"];
            EXPECT_GT(track["standard_dose_percent"].get<double>(), 0.0);
            sum += track["standard_dose_percent"].get<double>();
        }
        EXPECT_NEAR(rows["total"]["standard_dose_percent"].get<double>(), sum, 1e-12);
        EXPECT_EQ(rows["sensitivity"]["calibrated"], !device.empty());
        // The CSV shows the same figures, rounded.
        const Result csv = run(scan("--csv"));
        char expected[64];
        std::snprintf(expected, sizeof expected, ",%.2f,%.4f,", rows["tracks"][0]["laeq_dba"].get<double>(),
                      rows["tracks"][0]["standard_dose_percent"].get<double>());
        EXPECT_NE(csv.out.find(expected), std::string::npos) << csv.out;
    }
}

// status reads the week a listener wrote, while it keeps the database open,
// and --week splits it into seven days of 24 hours that add up to it.
TEST_F(StandardDose, StatusReadsTheWeek) {
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    const double at80 = ovra::dose::energy_of_second_pa2s(80.0), at90 = ovra::dose::energy_of_second_pa2s(90.0);
    // The listener keeps it open throughout.
    ovra::dose::DoseStore store(at("dose.sqlite").string(), {});
    {
        const auto seconds = [&](int64_t from, int n, double energy, double dba) {
            for (int i = 0; i < n; ++i) store.add_second(from + i, "earphone", energy, dba);
        };
        seconds(now - 8 * 86400, 600, at90, 90.0);   // older than the week
        seconds(now - 30 * 3600, 120, at90, 90.0);   // yesterday
        seconds(now - 3 * 3600, 3600, at80, 80.0);   // an hour at 80 dBA today
        store.flush();
    }
    const double yesterday = 100.0 * 120 * at90 / ovra::dose::kAllowancePa2s;
    const double today = 100.0 * 3600 * at80 / ovra::dose::kAllowancePa2s;  // 1/40 of the allowance
    EXPECT_NEAR(today, 2.5, 1e-9);

    const auto week = json_of({"status", "--week", "--json", "--dose-db", "dose.sqlite"});
    ASSERT_TRUE(week["found"].get<bool>()) << week;
    EXPECT_NEAR(week["percent"].get<double>(), today + yesterday, 1e-9);
    const auto& days = week["days_newest_first"];
    ASSERT_EQ(days.size(), 7u);
    const double expected[7] = {today, yesterday, 0, 0, 0, 0, 0};
    for (std::size_t k = 0; k < 7; ++k) EXPECT_NEAR(days[k]["percent"].get<double>(), expected[k], 1e-9) << k;
    EXPECT_EQ(days[0]["seconds_of_sound"], 3600);
    EXPECT_NEAR(days[1]["loudest_dba"].get<double>(), 90.0, 1e-9);
    EXPECT_TRUE(days[2]["loudest_dba"].is_null());

    const Result text = run({"status", "--week", "--dose-db", "dose.sqlite"});
    ASSERT_EQ(text.code, 0) << text.err;
    char sum[32];
    std::snprintf(sum, sizeof sum, "%.2f\n", today + yesterday);
    EXPECT_NE(text.out.find(sum), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("  2.50 "), std::string::npos) << text.out;

    // Beside the library's day; a database that is not there is one line.
    ASSERT_EQ(run({"demo", "--for", "1m", "--history", "day.bin"}).code, 0);
    const auto both = json_of({"status", "--history", "day.bin", "--json", "--dose-db", "dose.sqlite"});
    EXPECT_NEAR(both["week"]["percent"].get<double>(), today + yesterday, 1e-9);
    EXPECT_TRUE(both.contains("percent"));
    const Result missing = run({"status", "--history", "day.bin", "--dose-db", "none.sqlite"});
    EXPECT_EQ(missing.code, 0) << missing.err;
    EXPECT_NE(missing.out.find("seven-day dose: no database at none.sqlite yet"), std::string::npos) << missing.out;
    write_file(at("junk.sqlite"), "not a database, long enough to have a header of its own at all");
    const Result junk = run({"status", "--week", "--dose-db", "junk.sqlite"});
    EXPECT_EQ(junk.code, 2);
    EXPECT_NE(junk.err.find("junk.sqlite"), std::string::npos) << junk.err;
}

// status --apps: each application's part of the last 24 hours and of the
// seven days, its share of the week, and its loudest minute (its own energy
// over the minute's seconds of sound), the largest first.
TEST_F(StandardDose, StatusSharesTheWeekByApplication) {
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    const double at90 = ovra::dose::energy_of_second_pa2s(90.0);
    {
        ovra::dose::DoseStore store(at("dose.sqlite").string(), {});
        const std::vector<ovra::dose::AppEnergy> mostly_player = {{"player", 3}, {"browser", 1}},
                                                 browser = {{"browser", 1}};
        const int64_t yesterday = now - 30 * 3600 - (now - 30 * 3600) % 60;
        for (int i = 0; i < 60; ++i) store.add_second(yesterday + i, "usb", at90, 90.0, browser);
        const int64_t today = now - 3600 - (now - 3600) % 60;
        for (int i = 0; i < 60; ++i) store.add_second(today + i, "usb", at90, 90.0, mostly_player);
        store.flush();
    }
    const double minute = 100.0 * 60 * at90 / ovra::dose::kAllowancePa2s;
    const struct {
        const char* app;
        double week, day;
        double loudest_dba;
    } expected[] = {
        {"browser", minute * 1.25, minute * 0.25, 90.0},  // yesterday's whole minute is its loudest
        {"player", minute * 0.75, minute * 0.75, 90.0 + 10 * std::log10(0.75)},
    };
    const auto doc = json_of({"status", "--apps", "--json", "--dose-db", "dose.sqlite"});
    ASSERT_EQ(doc["apps"].size(), std::size(expected)) << doc;
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& a = doc["apps"][i];
        EXPECT_EQ(a["app"], expected[i].app);
        EXPECT_NEAR(a["week_percent"].get<double>(), expected[i].week, 1e-9) << a;
        EXPECT_NEAR(a["day_percent"].get<double>(), expected[i].day, 1e-9) << a;
        EXPECT_NEAR(a["share"].get<double>(), expected[i].week / (2 * minute), 1e-9) << a;
        EXPECT_NEAR(a["loudest_minute"]["laeq_dba"].get<double>(), expected[i].loudest_dba, 1e-9) << a;
    }
    const Result text = run({"status", "--apps", "--dose-db", "dose.sqlite"});
    ASSERT_EQ(text.code, 0) << text.err;
    char player[96];
    std::snprintf(player, sizeof player, "player                        %.2f      %.2f   37.5%%", expected[1].day,
                  expected[1].week);
    EXPECT_NE(text.out.find(player), std::string::npos) << text.out;
    EXPECT_LT(text.out.find("browser"), text.out.find("player")) << "the largest first";
}

}  // namespace
