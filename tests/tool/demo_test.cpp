// ovra-ep demo end to end: the README's first command as it stands, and each
// test signal metered at the weighted level its calibration and the filter's
// design give.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../support/band_pass_design.h"
#include "tool_fixture.h"

namespace {

using namespace tool_test;

class Demo : public ToolTest {};

// An hour of pink noise at -12 dBFS, 48000 Hz, on an earphone. Its RMS is 12 dB
// under a full-scale sine's, -15.0 dB of full scale; the band from 800 Hz to
// 16 kHz holds about a third of pink noise's power (4.3 of its 11 octaves
// below 24 kHz), so the weighted level is about -20 dB: the step from -22.01
// to -18.46 dB, 0.15625 a second. 562.5 in the hour, 15.63 % of a dose; the
// day, 600 takes of about 559240 units (0.9375 each, the first and the last
// split where the clock started), 15 %.
TEST_F(Demo, TheReadmesFirstCommand) {
    const auto before = listing();
    const Result r = run({"demo"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const char* line : {"file pink noise at -12.0 dBFS\n", "  duration            1h00m00s (3600.0 s) at 48000 Hz\n",
                             "  per-second scores   0.15625:3600s\n", "  accumulated score   562.500000\n",
                             "  dose                15.63% of a daily dose\n",
                             "  day                 15% of the daily dose, level low ("}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line << " in\n" << r.out;
    }
    EXPECT_EQ(listing(), before);  // no history asked for, none written
}

// The tones' weighted level: the sine's RMS, 3.01 dB under its peak, plus the
// design's gain at 1 kHz for the rate. Pink noise: about -20 dB (above).
struct SignalCase {
    const char* name;
    std::vector<std::string> args;
    double rate;
    double level_dbfs;  // the signal's RMS relative to a full-scale sine's
    double weighted_db;  // NAN: the tone's, from the design
    double tolerance;
    float score;
};

const SignalCase kSignals[] = {
    {"tone_minus_6_at_48k", {"--signal", "tone", "--level", "-6dBFS"}, 48000, -6, NAN, 0.02, 1.25f},
    {"tone_minus_3_at_16k", {"--signal", "tone", "--level", "-3", "--rate", "16000"}, 16000, -3, NAN, 0.02, 2.5f},
    {"tone_minus_20_at_48k", {"--signal", "tone", "--level", "-20dBFS"}, 48000, -20, NAN, 0.02, 0.0f},
    {"pink_minus_12_at_48k", {"--level", "-12dBFS"}, 48000, -12, -20.0, 0.5, 0.15625f},
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class DemoSignals : public ToolTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(DemoSignals, MeterAtTheirCalibratedLevel) {
    const SignalCase& c = GetParam();
    std::vector<std::string> args = {"demo", "--for", "30s", "--per-second", "--json", "--start", "2026-06-01T12:00"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    const auto rows = nlohmann::json::parse(r.out)["per_second"];
    ASSERT_EQ(rows.size(), 30u);
    const double full_scale_sine = 20.0 * std::log10(32767.0 / 32768.0 / std::sqrt(2.0));
    const double expected =
        std::isnan(c.weighted_db)
            ? full_scale_sine + c.level_dbfs + ovra::reference::band_pass_design(c.rate).db_at(1000, c.rate)
            : c.weighted_db;
    for (const auto& row : rows) {
        const double db = row["weighted_dbfs"];
        EXPECT_NEAR(db, expected, c.tolerance) << row["time"];
        EXPECT_EQ(row["score"], c.score) << row["time"];
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, DemoSignals, ::testing::ValuesIn(kSignals),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
