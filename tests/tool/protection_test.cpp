// The protection's rules on a clock the test sets, with the server's side
// recorded: what it asks the server to set, and what it hands out to be
// printed (as the listener prints it). A lookup
// answered from before a volume set here never makes it raise one; the
// seconds on their way after a lowering are not lowered for again and count
// at the volume they played at; below five weekly doses nothing is lowered
// unasked; a cap held is said once a minute, with how often; where one
// stream made most of the minute, it is lowered alone, and the sink's cap is
// no business of it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "live/protection.h"
#include "live/volume_report.h"

namespace ovra::tool {
namespace {

constexpr uint32_t kFull = 65536;

class ProtectionTest : public testing::Test, public SinkVolumes {
protected:
    void SetUp() override {
        // The notices go nowhere: no session bus.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
        settings_ = std::make_shared<dose::DeviceSettingsFile>(dose::DeviceSettingsFile::load("/nonexistent/devices.toml"));
    }

    Protection make(bool protect, double rs2 = 100.0, std::optional<LoudStream> loud = std::nullopt) {
        Protection::Options o;
        if (loud) {
            o.loud_stream = [loud](const std::string& sink) {
                return sink == "ears" ? loud : std::nullopt;
            };
            o.set_stream = [this](uint32_t stream, const ChannelVolumes& v) {
                streams_asked_.push_back({stream, v});
                return true;
            };
        }
        o.protect = protect;
        o.rs2_dba = rs2;
        o.settings = settings_;
        o.clock = [this] { return now_; };
        o.notices = &notices_;
        Protection p(o);
        p.start(*this);
        return p;
    }

    // The server's side: what it is asked to set.
    std::optional<uint64_t> set_sink_volume(const std::string& sink, const ChannelVolumes& v) override {
        asked_.push_back({sink, v});
        return serial_ + 1;
    }

    SinkFacts sink(const std::string& name, ChannelVolumes v) {
        SinkFacts f;
        f.name = name;
        f.channel_volumes = std::move(v);
        return f;
    }

    // A lookup, as the server answers it.
    void lookup(Protection& p, std::vector<SinkFacts> sinks) { p.on_sinks(sinks, ++serial_); }

    void TearDown() override { std::fclose(out_); }

    // What was printed, one JSON object a line.
    std::vector<nlohmann::json> printed(Protection& p) {
        for (const ProtectionEvent& e : p.take_events()) {
            if (const auto* c = std::get_if<VolumeChanged>(&e)) print_volume_change(out_, true, c->at, c->change);
        }
        std::fflush(out_);
        std::rewind(out_);
        std::string text;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out_)) > 0;) text.append(buffer, n);
        std::vector<nlohmann::json> found;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) found.push_back(nlohmann::json::parse(line));
        return found;
    }

    SinkPath ears() const {
        SinkPath p;
        p.sink = "ears";
        return p;
    }

    Notices notices_;
    std::shared_ptr<dose::DeviceSettingsFile> settings_;
    std::vector<std::pair<std::string, ChannelVolumes>> asked_;
    std::vector<std::pair<uint32_t, ChannelVolumes>> streams_asked_;
    uint64_t serial_ = 0;
    double now_ = 1000.0;
    std::FILE* out_ = std::tmpfile();
};

TEST_F(ProtectionTest, ALookupFromBeforeAVolumeSetHereNeverRaisesIt) {
    settings_->set_sink("ears", {std::nullopt, std::nullopt, 80});
    Protection p = make(true);
    lookup(p, {sink("ears", {kFull, kFull})});  // the person at 100 %: capped at 80 %
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0].second, (ChannelVolumes{52428, 52428}));
    // A lookup is asked (the person's 100 % not yet capped, as the server
    // will answer); then a second at 104 dBA lowers the 80 % by 4 dB.
    const uint64_t asked_before = ++serial_;
    p.on_second({ears(), now_, 104.0, 1000});
    ASSERT_EQ(asked_.size(), 2u);
    const ChannelVolumes lowered = asked_[1].second;
    EXPECT_EQ(lowered, lowered_by({52428, 52428}, 4.0));
    p.on_sinks({sink("ears", {kFull, kFull})}, asked_before);
    EXPECT_EQ(asked_.size(), 2u) << "capped the stale 100 % to 80 %, above the lowering";
    // The server's answer after it: as set, nothing more to do.
    lookup(p, {sink("ears", lowered)});
    EXPECT_EQ(asked_.size(), 2u);
    // The person raises it again: the cap holds, nothing more.
    lookup(p, {sink("ears", {kFull, kFull})});
    ASSERT_EQ(asked_.size(), 3u);
    EXPECT_EQ(asked_[2].second, (ChannelVolumes{52428, 52428}));
    p.finish();
}

// A loud second and a dose step lower the stream that made most of the
// minute, by what they would lower the sink by; the sink is left as it is
// (its cap too), and the line names the stream's application.
TEST_F(ProtectionTest, TheStreamThatMadeMostOfTheMinuteIsLoweredAlone) {
    settings_->set_sink("ears", {std::nullopt, std::nullopt, 80});
    const ChannelVolumes half = {32768, 32768};
    Protection p = make(true, 100.0, LoudStream{42, "Firefox", half});
    lookup(p, {sink("ears", {52428, 52428})});  // at its cap
    ASSERT_TRUE(asked_.empty());
    struct Case {
        const char* what;
        std::function<bool()> event;
        std::function<double(const nlohmann::json&)> db;  // by how much the stream goes down, from its line
    };
    for (int i = 0; i < 60; ++i) p.on_second({ears(), now_ - 60 + i, 90.0, 1000});  // a minute at 90 dBA
    const Case cases[] = {
        {"a second 4 dB too loud", [&] { return p.on_second({ears(), now_, 104.0, 1000}); },
         [](const nlohmann::json&) { return 4.0; }},
        {"five weekly doses", [&] { return p.on_dose_step({{5, 500.0}, ears(), 1000}); },
         [](const nlohmann::json& line) { return line["level_dba"].get<double>() - 80.0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        streams_asked_.clear();
        now_ += 10;  // past the seconds on their way
        EXPECT_TRUE(c.event());
        const auto lines = printed(p);
        ASSERT_FALSE(lines.empty());
        ASSERT_EQ(streams_asked_.size(), 1u);
        EXPECT_EQ(streams_asked_[0].first, 42u);
        EXPECT_EQ(streams_asked_[0].second, lowered_by(half, c.db(lines.back())));
        EXPECT_TRUE(asked_.empty()) << "the sink was set";
        EXPECT_EQ(lines.back()["app"], "Firefox");
        EXPECT_EQ(lines.back()["sink"], "ears");
        EXPECT_EQ(lines.back()["from"], 50.0);
    }
    p.finish();

    // With no such stream, the sink as before.
    Protection sink_only = make(true);
    lookup(sink_only, {sink("ears", {52428, 52428})});
    streams_asked_.clear();
    sink_only.on_second({ears(), now_, 104.0, 1000});
    EXPECT_TRUE(streams_asked_.empty());
    ASSERT_EQ(asked_.size(), 1u);
    sink_only.finish();
}

TEST_F(ProtectionTest, SecondsOnTheirWayAfterALoweringCountAtTheVolumeBefore) {
    Protection p = make(true);
    lookup(p, {sink("ears", {kFull, kFull})});
    p.on_second({ears(), now_, 104.0, 1000});  // 4 dB too loud
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0].second, lowered_by({kFull, kFull}, 4.0));
    now_ += 0.5;
    p.on_second({ears(), now_ - 0.2, 103.0, 1000});  // played before the lowering reached the ear
    EXPECT_EQ(asked_.size(), 1u);
    // Both seconds played at 100 %: at the volume now, 4 dB less (within
    // the rounding down), 100 and 99 dBA, so the minute is
    // 10 log10((10^10 + 10^9.9) / 2) = 99.546 dBA, 19.546 dB above 80.
    EXPECT_TRUE(p.on_dose_step({{5, 500.0}, ears(), 1000}));
    ASSERT_EQ(asked_.size(), 2u);
    const double minute = 10.0 * std::log10((1e10 + std::pow(10.0, 9.9)) / 2.0);
    const ChannelVolumes expected = lowered_by(asked_[0].second, minute - 80.0);
    for (std::size_t c = 0; c < 2; ++c) {
        EXPECT_NEAR(static_cast<double>(asked_[1].second[c]), static_cast<double>(expected[c]), 1.0);
    }
    const auto out = printed(p);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1]["why"], "dose");
    EXPECT_EQ(out[0]["why"], "loud");
    EXPECT_EQ(out[0]["level_dba"], 104.0);
    p.finish();
}

TEST_F(ProtectionTest, TheDoseStepsLowerFromFiveOnToTheMinutesLevel) {
    Protection p = make(true);
    lookup(p, {sink("ears", {kFull, kFull})});
    // A louder second older than the minute, then half a minute at 92 dBA.
    p.on_second({ears(), now_ - 90, 99.0, 1000});
    for (int i = 0; i < 30; ++i) p.on_second({ears(), now_ - 30 + i, 92.0, 1000});
    const auto step = [&](int32_t n) {
        return p.on_dose_step({{n, 100.0 * n}, ears(), 1000});
    };
    EXPECT_TRUE(step(4)) << "the notice offering to lower goes out from here";
    EXPECT_TRUE(asked_.empty()) << "lowered at 400 % unasked";
    EXPECT_TRUE(step(5));
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0].second, lowered_by({kFull, kFull}, 12.0));  // 92 dBA to 80 dBA
    const auto out = printed(p);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]["why"], "dose");
    EXPECT_EQ(out[0]["step_percent"], 500);
    EXPECT_NEAR(out[0]["level_dba"].get<double>(), 92.0, 1e-9);
    p.finish();

    // Without protection the steps are the warnings' alone.
    asked_.clear();
    Protection off = make(false);
    lookup(off, {sink("ears", {kFull, kFull})});
    for (int i = 0; i < 30; ++i) off.on_second({ears(), now_ - 30 + i, 104.0, 1000});
    EXPECT_FALSE(off.on_dose_step({{5, 500.0}, ears(), 1000}));
    EXPECT_TRUE(asked_.empty());
}

TEST_F(ProtectionTest, ACapHeldIsSaidOnceAMinuteWithHowOften) {
    settings_->set_sink("ears", {std::nullopt, std::nullopt, 30});
    Protection p = make(false);
    for (const double at : {0.0, 10.0, 20.0}) {
        now_ = 1000.0 + at;
        lookup(p, {sink("ears", {kFull, kFull / 2})});
        p.tick();
    }
    EXPECT_EQ(asked_.size(), 3u);
    for (const auto& [name, v] : asked_) EXPECT_EQ(v, (ChannelVolumes{19660, 9830}));
    now_ = 1061.0;
    p.tick();
    p.tick();
    const auto out = printed(p);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]["times"], 1);
    EXPECT_EQ(out[1]["times"], 2);
    EXPECT_EQ(out[1]["max_percent"], 30);
    // The server's own volumes, and percents as a person reads them (19660
    // is 29.9988 %).
    EXPECT_EQ(out[0]["from_volume"], kFull);
    EXPECT_EQ(out[0]["to_volume"], 19660);
    EXPECT_EQ(out[0]["from"], 100.0);
    EXPECT_EQ(out[0]["to"], 30.0);
    p.finish();
}

}  // namespace
}  // namespace ovra::tool
