// The session on the wall clock, as a live host runs it: local standard time,
// so a daylight-saving night does not run the library's clock back, and a
// system clock stepped back goes on by the time that passed, never back; the
// day goes on in silence too; the seconds are stamped with the audio's own time.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "session/clock.h"
#include "time/date_time.h"
#include "session/session.h"
#include "sources/source.h"

namespace {

using ovra::tool::Block;
using ovra::tool::CivilSeconds;
using ovra::tool::Session;
using ovra::tool::WallClock;

// A tone at a constant score, in blocks of an eighth of a second (a time step
// that a double holds exactly, so the test's clock lands on whole seconds).
class Tone final : public ovra::tool::Source {
public:
    Tone() : pcm_(2 * 6000) {
        for (std::size_t i = 0; i < 6000; ++i) {
            const auto v = static_cast<int16_t>(15000 * ((i / 24) % 2 ? 1 : -1));  // 1 kHz square
            pcm_[2 * i] = pcm_[2 * i + 1] = v;
        }
    }
    const std::string& name() const override { return name_; }
    std::optional<Block> next(int32_t) override { return Block{pcm_, 48000, EP_DEVICE_EARPHONE, 0}; }

private:
    std::string name_ = "tone";
    std::vector<int16_t> pcm_;
};

// The system clock of the test and its monotonic clock: both advance with
// the audio; a test may step the system clock.
struct TestTime {
    double utc = 0;
    double mono = 0;
    void pass(double seconds) {
        utc += seconds;
        mono += seconds;
    }
};

WallClock clock_of(TestTime& time, int64_t offset = 0) {
    return WallClock([&] { return time.utc; }, [&] { return time.mono; }, offset);
}

// Plays `seconds` of tone, the system clock advancing with the audio, and
// calls `step` once a second of it.
void play(Session& session, Tone& tone, TestTime& time, int seconds, const std::function<void(int)>& step = {}) {
    for (int s = 0; s < seconds; ++s) {
        for (int k = 0; k < 8; ++k) {
            time.pass(0.125);
            session.play(tone, 0.125);
            session.tick();
        }
        if (step) step(s);
    }
}

void expect_day_goes_on(const Session& session) {
    const auto& points = session.day_points();
    ASSERT_GT(points.size(), 10u);
    for (std::size_t i = 1; i < points.size(); ++i) {
        EXPECT_GE(points[i].energy, points[i - 1].energy) << "update " << i << ": the day started over";
        EXPECT_GT(points[i].at, points[i - 1].at);
    }
    EXPECT_GT(points.back().energy, 0);
}

// 2026-10-25 01:00 UTC is 03:00 summer time in Berlin, whose clocks then go
// back to 02:00: the local clock runs back an hour, standard time does not.
TEST(WallClock, ADaylightSavingNightRunsOn) {
    TestTime time{static_cast<double>(ovra::tool::from_date_time(EP_DateTime{2026, 9, 25, 0, 50, 0}))};
    WallClock clock = clock_of(time, 3600);  // Central European standard time
    EP_History day{};
    Session session(Session::Options{}, clock, day);
    Tone tone;
    play(session, tone, time, 20 * 60);
    expect_day_goes_on(session);
    // The history's clock is standard time: 01:10 UTC is 02:10, in summer time 03:10.
    EXPECT_EQ(day.last_time.hour, 2);
    EXPECT_EQ(day.last_time.minute, 10);
}

// A system clock set back a minute: the time goes on by the time that truly
// passed, so the day's six-second steps keep coming and every second of
// audio lands in its own place; the system clock is followed again once it
// has caught up.
TEST(WallClock, AClockSteppedBackGoesOnByTheTimeThatPassed) {
    const double ten = static_cast<double>(ovra::tool::from_date_time(EP_DateTime{2026, 11, 31, 10, 0, 0}));
    TestTime time{ten, 0};
    WallClock clock = clock_of(time);
    EXPECT_EQ(clock.now(), time.utc);
    EP_History day{};
    Session session(Session::Options{}, clock, day);
    Tone tone;
    std::vector<double> seen;
    play(session, tone, time, 180, [&](int s) {
        seen.push_back(clock.now());
        if (s == 59) time.utc -= 60;  // a clock correction, after the first minute
    });
    ASSERT_EQ(seen.size(), 180u);
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i] - seen[i - 1], 1.0) << "second " << i;
    expect_day_goes_on(session);
    EXPECT_EQ(clock.now(), ten + 180) << "three minutes of time passed";
    time.pass(1);
    EXPECT_EQ(clock.now(), ten + 181);
    EXPECT_EQ(day.last_time.minute, 3);
    // Caught up: a step forward is the system clock's.
    time.utc = ten + 3600;
    EXPECT_EQ(clock.now(), ten + 3600);
}

TEST(WallClock, SilenceAdvancesTheDay) {
    TestTime time{static_cast<double>(ovra::tool::from_date_time(EP_DateTime{2026, 11, 31, 10, 0, 0}))};
    WallClock clock = clock_of(time);
    EP_History day{};
    Session session(Session::Options{}, clock, day);
    Tone tone;
    play(session, tone, time, 60);
    const int32_t slot_after_tone = day.slot_pos;
    for (int i = 0; i < 480; ++i) {  // a minute without audio
        time.pass(0.125);
        session.tick();
    }
    EXPECT_EQ(day.slot_pos, slot_after_tone + 10);
    EXPECT_EQ(day.last_time.minute, 2);
}

// A host that comes round late, a second and a half into a step (a busy
// loop, a slow disk): the take is stamped with the step's first second,
// 10:00:06, not with the clock's 10:00:07, as a phone's timer would stamp it.
TEST(WallClock, ALateTakeIsStampedAtItsStepsStart) {
    TestTime time{static_cast<double>(ovra::tool::from_date_time(EP_DateTime{2026, 11, 31, 10, 0, 0}))};
    const double start = time.utc;
    WallClock clock = clock_of(time);
    EP_History day{};
    Session session(Session::Options{}, clock, day);
    Tone tone;
    play(session, tone, time, 3);
    time.pass(start + 7.5 - time.utc);
    session.tick();
    ASSERT_FALSE(session.day_points().empty());
    EXPECT_EQ(session.day_points().back().at, static_cast<CivilSeconds>(start) + 6);
    EXPECT_EQ(day.last_time.second, 6);
}

// A day saved ten minutes ahead of the system clock (one set back since):
// the clock goes on from the saved time, so the audio fills a new step every
// six seconds rather than one step for the whole stretch.
TEST(WallClock, ADaySavedAheadGoesOnFromItsTime) {
    const double ten = static_cast<double>(ovra::tool::from_date_time(EP_DateTime{2026, 11, 31, 10, 0, 0}));
    TestTime time{ten, 50};
    WallClock clock = clock_of(time);
    clock.not_before(ten + 600);
    EXPECT_EQ(clock.now(), ten + 600);
    EP_History day{};
    Session session(Session::Options{}, clock, day);
    Tone tone;
    play(session, tone, time, 90);
    expect_day_goes_on(session);
    EXPECT_EQ(clock.now(), ten + 690);
    EXPECT_EQ(day.last_time.minute, 11);
    EXPECT_EQ(day.last_time.second, 30);
    clock.not_before(ten);  // a time already behind changes nothing
    EXPECT_EQ(clock.now(), ten + 690);
}

// Blocks of an eighth of a second, each stamped with the time its audio played.
class TimedTone final : public ovra::tool::Source {
public:
    explicit TimedTone(std::vector<double> times) : times_(std::move(times)) {}
    const std::string& name() const override { return tone_.name(); }
    std::optional<Block> next(int32_t max_frames) override {
        if (next_ == times_.size()) return std::nullopt;
        auto block = tone_.next(max_frames);
        block->at = times_[next_++];
        return block;
    }

private:
    Tone tone_;
    std::vector<double> times_;
    std::size_t next_ = 0;
};

TEST(WallClock, SecondsAreStampedWithTheAudiosOwnTime) {
    // Two and a half seconds from 1000, then, after a gap, two from 2000.
    std::vector<double> times;
    for (int i = 0; i < 20; ++i) times.push_back(1000.0 + 0.125 * i);
    for (int i = 0; i < 16; ++i) times.push_back(2000.0 + 0.125 * i);
    TimedTone tone(times);
    TestTime time{5000.0};  // the wall clock is somewhere else entirely
    WallClock clock = clock_of(time);
    EP_History day{};
    Session session(Session::Options{}, clock, day);
    session.play(tone, 0.0);
    std::vector<double> stamps;
    for (const auto& s : session.seconds()) stamps.push_back(s.at);
    // The window open at the gap ends half a second into the later audio.
    EXPECT_EQ(stamps, (std::vector<double>{1001.0, 1002.0, 2000.5, 2001.5}));
}

// A reset of the day (as `history reset` asks of a listener) starts the
// meter again, and its seconds go on from the audio after it: no stamp moves
// back to the run's start, none is used twice.
TEST(WallClock, AResetMidRunNeverMovesTheStampsBack) {
    std::vector<double> times;
    for (int i = 0; i < 48; ++i) times.push_back(1000.0 + 0.125 * i);  // six seconds without a break
    TimedTone first(std::vector<double>(times.begin(), times.begin() + 24));
    TimedTone rest(std::vector<double>(times.begin() + 24, times.end()));
    TestTime time{1000.0};
    WallClock clock = clock_of(time);
    EP_History day{};
    Session session(Session::Options{}, clock, day);
    session.play(first, 0.0);
    time.pass(3.0);
    session.start_day_over();
    session.play(rest, 0.0);
    std::vector<double> stamps;
    for (const auto& s : session.seconds()) stamps.push_back(s.at);
    EXPECT_EQ(stamps, (std::vector<double>{1001.0, 1002.0, 1003.0, 1004.0, 1005.0, 1006.0}));
}

// The library's clock is the zone's standard time: its offset east of UTC
// without daylight saving, whatever the season.
TEST(WallClock, TheZonesStandardOffset) {
    const struct {
        const char* zone;
        int64_t offset;
    } zones[] = {{"UTC", 0},
                 {"Europe/Berlin", 3600},
                 {"America/New_York", -5 * 3600},
                 {"Asia/Kolkata", 5 * 3600 + 1800},
                 {"Australia/Adelaide", 9 * 3600 + 1800}};
    for (const auto& z : zones) {
        ::setenv("TZ", z.zone, 1);
        EXPECT_EQ(ovra::tool::local_standard_offset(), z.offset) << z.zone;
    }
    ::unsetenv("TZ");
    ::tzset();
}

}  // namespace
