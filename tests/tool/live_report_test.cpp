// What a listening host prints: the minute's summary (the wall clock's
// seconds count, so the time without audio is silence, not left out), and
// what the sound server link tells, in words, each failure with its reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ovra_ep.h"

#include "output/live_report.h"

namespace {

using ovra::tool::SecondScore;

TEST(MinuteSummary, TimeWithoutAudioCountsAsSilence) {
    const std::vector<SecondScore> thirty_loud(30, SecondScore{0.0, 0.5f, 5.0f});
    const struct {
        double wall;
        double mean_square, score;
    } cases[] = {
        {30.0, 0.25, 5.0},   // audio all the time
        {60.0, 0.125, 2.5},  // half the minute without audio
        {0.0, 0.25, 5.0},    // a clock that did not move: the seconds metered stand
    };
    for (const auto& c : cases) {
        const auto m = ovra::tool::summarize_minute(0, c.wall, thirty_loud);
        EXPECT_DOUBLE_EQ(m.mean_square, c.mean_square) << c.wall;
        EXPECT_DOUBLE_EQ(m.score_per_second, c.score) << c.wall;
    }
    EXPECT_EQ(ovra::tool::summarize_minute(0, 60.0, {}).mean_square, 0.0);
}

TEST(LinkSentences, SayWhatHappenedAndTheServersReason) {
    using namespace ovra::tool::link;
    ovra::tool::SinkPath headset{44100, EP_DEVICE_BT_HEADSET, 8, 8.0f};
    ovra::tool::SinkPath earphone{48000, EP_DEVICE_EARPHONE, 15, 0.125f};
    const struct {
        Event event;
        std::string sentence;
    } cases[] = {
        {Metering{"bt", headset, false, false}, "metering bt as a Bluetooth headset at volume step 8, 44100 Hz"},
        {Metering{"plain", earphone, true, true}, "metering plain as an earphone, 48000 Hz (its volume applied here)"},
        {Unreachable{"Connection refused", 2},
         "cannot reach the sound server: Connection refused; the day goes on as silence, trying again every 2 s"},
        {WentAway{"Connection terminated", 2},
         "the sound server went away: Connection terminated; the day goes on as silence, trying again every 2 s"},
        {Back{}, "the sound server is back"},
        {NoDefaultSink{}, "the sound server has no default sink; waiting for one"},
        {NoSuchSink{"nosuch", "pulseaudio"},
         "the sound server (pulseaudio) has no sink nosuch; waiting for it (`pactl list sinks short` lists its sinks)"},
        {SinkGone{"plain"}, "sink plain is gone; waiting for it"},
        {Refused{"plain", "Access denied", 1},
         "the sound server does not record sink plain: Access denied; trying again every 1 s"},
    };
    for (const auto& c : cases) EXPECT_EQ(ovra::tool::link_sentence(c.event), c.sentence);
    EXPECT_EQ(ovra::tool::no_such_sink_error({"nosuch", "pulseaudio"}),
              "--sink nosuch: the sound server (pulseaudio) has no such sink; `pactl list sinks short` lists its sinks");
}

}  // namespace
