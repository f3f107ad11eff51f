// The standard's figures through the binary: the level convention (a full-
// scale 1 kHz sine in both channels is 0 dBFS(A), the sensitivity's dBA),
// meter and scan agreeing on a file's LAeq and dose whatever the device, and
// status reading the week from a database a listener wrote, by application too.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cmath>
#include <ctime>
#include <iterator>
#include <nlohmann/json.hpp>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "ovra_dose/dose.h"
#include "ovra_dose/dose_store.h"
#include "ovra_dose/level.h"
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

    // Beside the library's day (a day of its own, with its own week beside
    // it); a database that is not there is one line.
    fs::create_directories(at("apart"));
    ASSERT_EQ(run({"demo", "--for", "1m", "--history", "apart/day.bin"}).code, 0);
    const auto both = json_of({"status", "--history", "apart/day.bin", "--json", "--dose-db", "dose.sqlite"});
    EXPECT_NEAR(both["week"]["percent"].get<double>(), today + yesterday, 1e-9);
    EXPECT_TRUE(both.contains("percent"));
    const Result missing = run({"status", "--history", "apart/day.bin", "--dose-db", "none.sqlite"});
    EXPECT_EQ(missing.code, 0) << missing.err;
    EXPECT_NE(missing.out.find("seven-day dose: no database at none.sqlite yet"), std::string::npos) << missing.out;

    // What cannot be read is said; the rest is shown, and only a status
    // that read nothing fails.
    write_file(at("junk.sqlite"), "not a database, long enough to have a header of its own at all");
    const struct {
        std::vector<std::string> args;
        int code;
        bool day_shown;
    } unread[] = {
        {{"status", "--week", "--dose-db", "junk.sqlite"}, 1, false},
        {{"status", "--history", "apart/day.bin", "--dose-db", "junk.sqlite"}, 0, true},
        {{"status", "--history", "none.bin", "--dose-db", "junk.sqlite"}, 1, false},
    };
    for (const auto& u : unread) {
        SCOPED_TRACE(u.args[1] + " " + u.args[2]);
        const Result r = run(u.args);
        EXPECT_EQ(r.code, u.code) << r.err;
        EXPECT_NE(r.err.find("junk.sqlite"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("day as of ") != std::string::npos, u.day_shown) << r.out;
    }
    // The week without the day: shown, and the day said missing.
    const Result week_only = run({"status", "--history", "none.bin", "--dose-db", "dose.sqlite"});
    EXPECT_EQ(week_only.code, 0) << week_only.err;
    EXPECT_NE(week_only.out.find("seven days to "), std::string::npos) << week_only.out;
    EXPECT_NE(week_only.err.find("none.bin: no such file"), std::string::npos) << week_only.err;
}

// A file run that keeps a day adds its seconds to the week beside that day,
// at the run's own times, so status shows both; a second run adds to it.
// The library's day is shared there too.
TEST_F(StandardDose, AFileRunsDayAndItsWeekSideBySide) {
    fs::create_directories(at("state"));
    const auto demo = json_of({"demo", "--for", "2m", "--json", "--history", "state/day.bin", "--start", "2000-01-01T00:00"});
    const double played = demo["total"]["standard_dose_percent"].get<double>();
    ASSERT_GT(played, 0.0);
    ASSERT_TRUE(fs::exists(at("state/dose.sqlite")));
    const ovra::dose::DoseReader reader(at("state/dose.sqlite").string());
    const auto rows = reader.minutes(0, std::numeric_limits<int64_t>::max());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].start, 946684800) << "the run's own time: 2000-01-01T00:00 UTC";
    EXPECT_EQ(rows[1].start, 946684860);
    EXPECT_EQ(rows[0].seconds + rows[1].seconds, 120);
    EXPECT_NEAR(100.0 * ovra::dose::dose_fraction(rows[0].energy_pa2s + rows[1].energy_pa2s), played, 1e-6 * played);

    // Ten minutes ago: the status of that day shows the week beside it.
    const std::time_t before = std::time(nullptr) / 60 * 60 - 600;
    std::tm utc{};
    gmtime_r(&before, &utc);
    char start[32];
    std::strftime(start, sizeof start, "%Y-%m-%dT%H:%M", &utc);  // the tests run in UTC
    const auto now = json_of({"demo", "--for", "1m", "--json", "--history", "state/day.bin", "--start", start});
    const auto status = json_of({"status", "--history", "state/day.bin", "--json"});
    ASSERT_TRUE(status["week"]["found"].get<bool>()) << status;
    EXPECT_NEAR(status["week"]["percent"].get<double>(), now["total"]["standard_dose_percent"].get<double>(), 1e-6);
    EXPECT_TRUE(status.contains("percent"));

    // The library's day beside it, no application's: the first run's day
    // was over when the second began, and its part went with it.
    const auto apps = json_of({"status", "--apps", "--json", "--dose-db", "state/dose.sqlite"});
    double units = 0;
    for (const auto& h : status["hours_oldest_first"]) units += h.get<double>();
    ASSERT_GT(units, 0) << status;
    ASSERT_EQ(apps["apps"].size(), 1u) << apps;
    EXPECT_EQ(apps["apps"][0]["app"], "unknown");
    EXPECT_NEAR(apps["apps"][0]["day_percent"].get<double>(), 100.0 * units / EP_FULL_DOSE, 1e-3) << apps << status;
}

// On a read-only file system (a tmpfs of the test's own, remounted read-only:
// root only) status shows the day and says why the week could not be read.
TEST_F(StandardDose, StatusOnAReadOnlyFileSystemShowsWhatItReads) {
    fs::create_directories(at("ro"));
    if (::mount("tmpfs", at("ro").c_str(), "tmpfs", 0, "size=2m") != 0) GTEST_SKIP() << "no tmpfs can be mounted here";
    struct Unmount {
        std::string where;
        ~Unmount() { ::umount2(where.c_str(), MNT_DETACH); }
    } unmount{at("ro").string()};
    ASSERT_EQ(run({"demo", "--for", "1m", "--history", "ro/day.bin"}).code, 0);
    ASSERT_EQ(::mount("tmpfs", at("ro").c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=2m"), 0);
    const Result r = run({"status", "--history", "ro/day.bin"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("day as of "), std::string::npos) << r.out;
    const bool week_read = r.out.find("seven days to ") != std::string::npos;
    if (!week_read) {  // the week either shown, or its failure said with why
        EXPECT_NE(r.err.find("ro/dose.sqlite: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("(it is on a read-only file system)"), std::string::npos) << r.err;
    }
}

}  // namespace

namespace {

using namespace tool_test;

// "26 Dec 21:03" for Unix time `t` in UTC, the zone the tests run in.
std::string day_and_clock(int64_t t) {
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto tt = static_cast<std::time_t>(t);
    std::tm tm{};
    ::gmtime_r(&tt, &tm);
    char text[32];
    std::snprintf(text, sizeof text, "%d %s %02d:%02d", tm.tm_mday, kMonths[tm.tm_mon], tm.tm_hour, tm.tm_min);
    return text;
}

// The week drawn from a database a listener wrote: a bar a day stacked by
// device, the allowance's line, each day's loudest minute with its time and
// LAeq; and the plot refused where it would overwrite or has no week to draw.
TEST_F(StandardDose, TheWeekAsAPicture) {
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    const double at80 = ovra::dose::energy_of_second_pa2s(80.0), at95 = ovra::dose::energy_of_second_pa2s(95.0);
    const int64_t loud = (now - 5 * 3600) / 60 * 60;  // a minute at 95 dBA, today
    const int64_t shared = (now - 3 * 86400 - 6 * 3600) / 60 * 60;
    const double at90 = ovra::dose::energy_of_second_pa2s(90.0), at89 = ovra::dose::energy_of_second_pa2s(89.0);
    {
        // In the order they were heard: the store's clock never runs back.
        ovra::dose::DoseStore store(at("dose.sqlite").string(), {});
        // Three days back, a minute at 90 dBA half on each device (one
        // minute to the ear), then 40 s at 89 dBA on one: the first is the
        // day's loudest minute, though each of its rows is quieter than the
        // second's.
        for (int i = 0; i < 60; ++i) {
            store.add_second(shared + i, i < 30 ? "earphone" : "bluez_output.AA_BB", at90, 90.0);
        }
        for (int i = 0; i < 40; ++i) store.add_second(shared + 600 + i, "earphone", at89, 89.0);
        // Two days back, 130 % of the allowance in one second.
        store.add_second(now - 2 * 86400 - 4 * 3600, "bluez_output.AA_BB", 1.3 * ovra::dose::kAllowancePa2s, 130.0);
        for (int i = 0; i < 1800; ++i) store.add_second(now - 9 * 3600 + i, "bluez_output.AA_BB", at80, 80.0);
        for (int i = 0; i < 60; ++i) store.add_second(loud + i, "earphone", at95, 95.0);
        for (int i = 0; i < 3600; ++i) store.add_second(now - 3 * 3600 + i, "earphone", at80, 80.0);  // 2.5 %
        store.flush();
    }
    const std::string database = read_file(at("dose.sqlite"));
    char loud_label[32], big_label[32], big_total[16], today_total[16];
    // A mark's words: the minute's start, then its LAeq.
    std::snprintf(loud_label, sizeof loud_label, "%s95.0", day_and_clock(loud).substr(day_and_clock(loud).size() - 5).c_str());
    const int64_t big_minute = (now - 2 * 86400 - 4 * 3600) / 60 * 60;
    std::snprintf(big_label, sizeof big_label, "%s%.1f", day_and_clock(big_minute).substr(day_and_clock(big_minute).size() - 5).c_str(),
                  ovra::dose::level_of_energy_dba(1.3 * ovra::dose::kAllowancePa2s / 60.0));
    std::snprintf(big_total, sizeof big_total, "%.1f%%", 130.0);
    char shared_label[32];
    std::snprintf(shared_label, sizeof shared_label, "%s90.0", day_and_clock(shared).substr(day_and_clock(shared).size() - 5).c_str());
    const double today = 100.0 * (3600 * at80 + 60 * at95 + 1800 * at80) / ovra::dose::kAllowancePa2s;
    std::snprintf(today_total, sizeof today_total, "%.1f%%", today);

    // The bars are named from the clock of the run that draws them, which
    // may be a minute past the one the rows were written by.
    const int64_t run_from = static_cast<int64_t>(std::time(nullptr));
    const Result svg = run({"status", "--week", "--dose-db", "dose.sqlite", "--plot", "week.svg"});
    const int64_t run_to = static_cast<int64_t>(std::time(nullptr));
    ASSERT_EQ(svg.code, 0) << svg.err;
    EXPECT_EQ(svg.err, "");  // the plotting library had nothing to complain of
    EXPECT_NE(svg.out.find("seven days to "), std::string::npos) << svg.out;  // the words as without --plot
    const std::string text = svg_text(read_file(at("week.svg")));
    std::vector<std::string> labels = {"100 %, the week's allowance", "% of the week's allowance",
                                       "loudest minute, LAeq (dBA)", "the last 24 h", "a day before", "6 days before",
                                       "earphone", "bluez_output.AA_BB", loud_label, big_label, shared_label, big_total, today_total};
    for (const std::string& label : labels) EXPECT_NE(text.find(label), std::string::npos) << label << " in " << text;
    for (int k = 0; k < 7; ++k) {
        const std::string first = day_and_clock(run_from - (k + 1) * 86400);
        const std::string last = day_and_clock(run_to - (k + 1) * 86400);
        EXPECT_TRUE(text.find(first) != std::string::npos || text.find(last) != std::string::npos)
            << first << " or " << last << " in " << text;
    }
    // The larger device of the week is the lower stack and comes first.
    EXPECT_LT(text.find("bluez_output.AA_BB"), text.find("earphone")) << text;
    // An empty day has no loudest minute: three marks in all.
    const std::regex mark(R"(\d\d:\d\d\d+\.\d(?!%))");
    EXPECT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), mark), std::sregex_iterator()), 3) << text;

    const Result png = run({"status", "--week", "--dose-db", "dose.sqlite", "--plot", "week.png"});
    ASSERT_EQ(png.code, 0) << png.err;
    const std::string picture = read_file(at("week.png"));
    EXPECT_EQ(png_size(picture), (std::pair<uint32_t, uint32_t>{1400, 900}));
    EXPECT_GT(picture.size(), 20000u);  // bars, words and axes, not a blank page

    // Refused, with nothing written: the picture on the database, one with
    // no week to draw, one of another kind.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } refused[] = {
        {{"status", "--week", "--dose-db", "dose.sqlite", "--plot", "dose.sqlite"}, "must end in .svg or .png"},
        {{"status", "--dose-db", "dose.sqlite", "--plot", "day.svg"}, "--week"},
        {{"status", "--week", "--dose-db", "dose.sqlite", "--plot", "week.pdf"}, "must end in .svg or .png"},
    };
    for (const auto& r : refused) {
        const Result bad = run(r.args);
        EXPECT_EQ(bad.code, 2) << r.args.back();
        EXPECT_NE(bad.err.find(r.message), std::string::npos) << bad.err;
        EXPECT_FALSE(fs::exists(at(r.args.back())) && r.args.back() != "dose.sqlite") << r.args.back();
    }
    fs::create_symlink("dose.sqlite", at("link.svg"));
    const Result onto = run({"status", "--week", "--dose-db", "dose.sqlite", "--plot", "link.svg"});
    EXPECT_EQ(onto.code, 2);
    EXPECT_NE(onto.err.find("--plot: link.svg is the database"), std::string::npos) << onto.err;
    EXPECT_EQ(read_file(at("dose.sqlite")), database);
}

// status --apps: each application's part of the library's day and of the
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
        // The library's day: a score of 1 a second for an hour is one daily dose.
        for (int i = 0; i < 60; ++i) store.add_day_second(today + i, 1.0, mostly_player);
        store.flush();
    }
    const double minute = 100.0 * 60 * at90 / ovra::dose::kAllowancePa2s;
    const double day_minute = 100.0 / 60;
    const struct {
        const char* app;
        double week, day;
        double loudest_dba;
    } expected[] = {
        {"browser", minute * 1.25, day_minute * 0.25, 90.0},  // yesterday's whole minute is its loudest
        {"player", minute * 0.75, day_minute * 0.75, 90.0 + 10 * std::log10(0.75)},
    };
    const auto doc = json_of({"status", "--apps", "--json", "--dose-db", "dose.sqlite"});
    ASSERT_EQ(doc["apps"].size(), std::size(expected)) << doc;
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& a = doc["apps"][i];
        EXPECT_EQ(a["app"], expected[i].app);
        EXPECT_NEAR(a["week_percent"].get<double>(), expected[i].week, 1e-9) << a;
        EXPECT_NEAR(a["day_percent"].get<double>(), expected[i].day, 1e-6) << a;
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
