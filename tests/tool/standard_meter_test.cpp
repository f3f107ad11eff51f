// The standard's meter beside the library's, fed by the session: a Bluetooth
// step changes its level exactly as it changes the library's, an earphone's
// samples are metered as they are, and its seconds stay the library's seconds
// of the same index across a change of rate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ovra_ep.h"
#include "session/clock.h"
#include "session/library_log.h"
#include "session/session.h"
#include "session/standard_meter.h"
#include "sources/server/sink_path.h"
#include "sources/source.h"

namespace {

using namespace ovra::tool;

// A 1 kHz tone at amplitude 8000 in both channels, `seconds` at each rate in
// turn, on one device and volume.
class Tone final : public Source {
public:
    Tone(std::vector<int32_t> rates, double seconds, int32_t device, int32_t volume)
        : rates_(std::move(rates)), seconds_(seconds), device_(device), volume_(volume) {}
    const std::string& name() const override { return name_; }
    std::optional<Block> next(int32_t max_frames) override {
        while (part_ < rates_.size()) {
            const int32_t rate = rates_[part_];
            const auto total = static_cast<int64_t>(std::llround(seconds_ * rate));
            if (done_ >= total) {
                ++part_;
                done_ = 0;
                continue;
            }
            const auto n = static_cast<int32_t>(std::min<int64_t>(max_frames, total - done_));
            buffer_.resize(2 * static_cast<std::size_t>(n));
            for (int32_t i = 0; i < n; ++i) {
                const auto x = static_cast<int16_t>(std::lround(8000.0 * std::sin(2.0 * M_PI * 1000.0 *
                                                                                  static_cast<double>(done_ + i) / rate)));
                buffer_[2 * static_cast<std::size_t>(i)] = x;
                buffer_[2 * static_cast<std::size_t>(i) + 1] = x;
            }
            done_ += n;
            return Block{buffer_, rate, device_, volume_};
        }
        return std::nullopt;
    }

private:
    std::string name_ = "tone";
    std::vector<int32_t> rates_;
    double seconds_;
    int32_t device_, volume_;
    std::size_t part_ = 0;
    int64_t done_ = 0;
    std::vector<int16_t> buffer_;
};

struct Metered {
    double library_db;   // the library's weighted level of its last second, dB
    double standard_db;  // the standard's level of the same second, dBA
    std::size_t library_seconds, standard_seconds;
};

Metered meter(Tone tone) {
    const LibraryLog quiet;
    EP_History day{};
    SimulatedClock clock(946684800);
    StandardMeter standard(ovra::dose::Sensitivity::estimated());
    Session::Options so;
    so.standard = &standard;
    Session session(so, clock, day);
    session.play(tone, 0.0);
    Metered m{};
    m.library_seconds = session.seconds().size();
    m.standard_seconds = standard.seconds().size();
    if (m.library_seconds > 0 && m.standard_seconds > 0) {
        m.library_db = 20.0 * std::log10(static_cast<double>(session.seconds().back().rms));
        m.standard_db = standard.seconds().back().dba;
    }
    return m;
}

// Each step against step 15 and the earphone: the standard's level moves by
// what the library's moves, to the library's own precision (its energy is an
// integer, its RMS a float).
TEST(StandardMeter, TheVolumeCountsAsTheLibraryCountsIt) {
    const Metered top = meter(Tone({48000}, 3, EP_DEVICE_BT_HEADSET, 15));
    const Metered earphone = meter(Tone({48000}, 3, EP_DEVICE_EARPHONE, 15));
    // The headset's base gain: about 6 dB over the earphone in both meters.
    EXPECT_NEAR(top.standard_db - earphone.standard_db, top.library_db - earphone.library_db, 1e-3);
    EXPECT_NEAR(top.standard_db - earphone.standard_db, 6.0, 0.01);
    for (const int32_t step : {15, 8, 0}) {
        const Metered m = meter(Tone({48000}, 3, EP_DEVICE_BT_HEADSET, step));
        EXPECT_NEAR(m.standard_db - top.standard_db, m.library_db - top.library_db, 1e-3) << step;
        EXPECT_NEAR(m.standard_db - top.standard_db, 20.0 * std::log10(ovra::host::bt_volume_gain(step) /
                                                                        ovra::host::bt_volume_gain(15)),
                    1e-9)
            << step;
    }
    // An earphone's volume is in its samples: the step given changes nothing.
    EXPECT_DOUBLE_EQ(meter(Tone({48000}, 3, EP_DEVICE_EARPHONE, 0)).standard_db, earphone.standard_db);
}

// A change of rate starts both meters again, the open part of a second lost in
// both: every second of one is the second of the same index of the other.
TEST(StandardMeter, ItsSecondsAreTheLibrarysAcrossARateChange) {
    const struct {
        std::vector<int32_t> rates;
        double seconds;
        std::size_t expected;
    } cases[] = {
        {{48000}, 3.0, 3},
        {{48000, 44100}, 2.5, 4},
        {{16000, 96000, 8000}, 1.5, 3},
    };
    for (const auto& c : cases) {
        const Metered m = meter(Tone(c.rates, c.seconds, EP_DEVICE_EARPHONE, 0));
        EXPECT_EQ(m.library_seconds, c.expected) << c.rates.size();
        EXPECT_EQ(m.standard_seconds, c.expected) << c.rates.size();
    }
}

// What a stretch adds: its LAeq is its energy's mean over its audio, however
// that audio ended; its dose the share of 1.6 Pa^2 h.
TEST(StandardMeter, AStretchsLevelAndDose) {
    const struct {
        double energy, seconds;
        double laeq, percent;
    } cases[] = {
        {0.04 * 3600, 3600, 80.0, 100.0 / 40},  // an hour at 80 dBA (0.04 Pa^2)
        {0.04 * 1800, 3600, 80.0 - 10 * std::log10(2.0), 100.0 / 80},
        {0, 10, -INFINITY, 0},
        {1, 0, -INFINITY, 100.0 / 5760},  // energy and no audio: no level, but the dose stands
    };
    for (const auto& c : cases) {
        const StandardDose d{c.energy, c.seconds};
        if (std::isfinite(c.laeq)) {
            EXPECT_NEAR(d.laeq_dba(), c.laeq, 1e-9) << c.energy;
        } else {
            EXPECT_EQ(d.laeq_dba(), -INFINITY) << c.energy;
        }
        EXPECT_NEAR(d.week_percent(), c.percent, 1e-12) << c.energy;
    }
}

// The live options and the path a piece carries: a piece on another path
// closes the open second on the old one (its sensitivity, its path), every
// second is stamped with the audio's time at its end, and a new rate closes
// the open second where a file run's meter drops it, as the library does.
TEST(StandardMeter, APathOrARateChangeClosesTheOpenSecondInALiveRun) {
    const auto tone = [](double seconds, int32_t rate) {
        std::vector<int16_t> pcm(2 * static_cast<std::size_t>(std::llround(seconds * rate)));
        for (std::size_t i = 0; i < pcm.size() / 2; ++i) {
            pcm[2 * i] = pcm[2 * i + 1] = static_cast<int16_t>(
                std::lround(8000.0 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / rate)));
        }
        return pcm;
    };
    SinkPath a;
    a.sink = "a";
    a.sensitivity_db = 100.0;
    SinkPath b = a;
    b.sink = "b";
    b.sensitivity_db = 90.0;
    const StandardMeter::Options live{StandardMeter::Options::AtNewRate::close_open_second, true};

    StandardMeter meter(ovra::dose::Sensitivity::estimated(), live);
    const auto first = tone(1.5, 48000), second = tone(1.0, 48000);
    Block piece{first, 48000, EP_DEVICE_EARPHONE, 0, 1000.0, &a};
    meter.meter(piece);
    piece = Block{second, 48000, EP_DEVICE_EARPHONE, 0, 1001.5, &b};
    meter.meter(piece);
    meter.flush();
    const auto seconds = meter.take_seconds();
    ASSERT_EQ(seconds.size(), 3u);
    const struct {
        double at;
        const char* sink;
    } expected[] = {{1001.0, "a"}, {1002.0, "a"}, {1002.5, "b"}};
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(seconds[i].at.has_value()) << i;
        EXPECT_NEAR(*seconds[i].at, expected[i].at, 1e-9) << i;
        EXPECT_EQ(seconds[i].path.sink, expected[i].sink) << i;
    }
    // The same tone a second long on both: 10 dB apart, as their sensitivities.
    EXPECT_NEAR(seconds[0].dba - seconds[2].dba, 10.0, 0.05);
    EXPECT_TRUE(meter.seconds().empty()) << "taken";

    const auto other_rate = tone(1.0, 44100);
    for (const auto& [options, kept] : {std::pair{live, 3u}, std::pair{StandardMeter::Options{}, 2u}}) {
        StandardMeter m(ovra::dose::Sensitivity::estimated(), options);
        m.meter(Block{first, 48000, EP_DEVICE_EARPHONE, 0});
        m.meter(Block{other_rate, 44100, EP_DEVICE_EARPHONE, 0});
        EXPECT_EQ(m.seconds().size(), kept) << options.stamped;
    }
}

// On a thread of its own the meter gives what it gives on the caller's, bit
// for bit: every second's energy, level and time, what each take hands out,
// across changes of rate, device, volume and path, pieces larger than the
// thread's batches, and a take in the middle.
TEST(StandardMeter, OnAThreadOfItsOwnEverySecondIsTheSame) {
    struct Piece {
        int32_t frames, rate, device, volume;
        int path = -1;        // an index into the paths below, or none
        bool take = false;    // a take after it (a play's end)
    };
    const StandardMeter::Options live{StandardMeter::Options::AtNewRate::close_open_second, true};
    const struct {
        const char* name;
        StandardMeter::Options options;
        std::vector<Piece> pieces;
    } cases[] = {
        {"blocks_of_a_file", {}, {{1024, 48000, EP_DEVICE_EARPHONE, 0}, {1024, 48000, EP_DEVICE_EARPHONE, 0, -1, true},
                                  {700, 48000, EP_DEVICE_BT_HEADSET, 9}, {150000, 48000, EP_DEVICE_BT_HEADSET, 15},
                                  {333, 44100, EP_DEVICE_EARPHONE, 0, -1, true}, {90000, 8000, EP_DEVICE_EARPHONE, 0}}},
        {"many_small_pieces", {}, std::vector<Piece>(900, Piece{157, 22050, EP_DEVICE_BT_HEADSET, 12})},
        {"a_live_run", live, {{4800, 48000, EP_DEVICE_EARPHONE, 0, 0}, {9600, 48000, EP_DEVICE_EARPHONE, 0, 1, true},
                              {70000, 48000, EP_DEVICE_EARPHONE, 0, 1}, {4410, 44100, EP_DEVICE_EARPHONE, 0, 0}}},
    };
    std::vector<SinkPath> paths(2);
    paths[0].sink = "ears";
    paths[0].sensitivity_db = 104.0;
    paths[1].sink = "headset";
    paths[1].ear_gain = 0.7;

    struct Run {
        std::vector<StandardSecond> seconds;
        std::vector<StandardDose> takes;
    };
    for (const auto& c : cases) {
        const auto play = [&](bool own_thread) {
            StandardMeter::Options options = c.options;
            options.own_thread = own_thread;
            StandardMeter meter(ovra::dose::Sensitivity::measured(100.0), options);
            Run run;
            uint32_t noise = 12345;  // the same noise for both
            double at = 500.0;
            for (const Piece& p : c.pieces) {
                std::vector<int16_t> pcm(2 * static_cast<std::size_t>(p.frames));
                for (int16_t& v : pcm) {
                    noise = noise * 1664525u + 1013904223u;
                    v = static_cast<int16_t>(static_cast<int32_t>(noise >> 16) - 32768);
                }
                const SinkPath* path = p.path >= 0 ? &paths[static_cast<std::size_t>(p.path)] : nullptr;
                meter.meter(Block{pcm, p.rate, p.device, p.volume, c.options.stamped ? std::optional(at) : std::nullopt, path});
                at += static_cast<double>(p.frames) / p.rate;
                if (p.take) run.takes.push_back(meter.take(1.0));
            }
            meter.flush();
            run.takes.push_back(meter.take(0.0));
            run.seconds = meter.take_seconds();
            return run;
        };
        const Run here = play(false), threaded = play(true);
        ASSERT_EQ(threaded.seconds.size(), here.seconds.size()) << c.name;
        ASSERT_GT(here.seconds.size(), 2u) << c.name;
        const auto bits = [](double v) {
            uint64_t b;
            std::memcpy(&b, &v, sizeof b);
            return b;
        };
        for (std::size_t i = 0; i < here.seconds.size(); ++i) {
            const StandardSecond &a = here.seconds[i], &b = threaded.seconds[i];
            EXPECT_EQ(bits(b.level.mean_square), bits(a.level.mean_square)) << c.name << " second " << i;
            EXPECT_EQ(b.level.frames, a.level.frames) << c.name << " second " << i;
            EXPECT_EQ(bits(b.dba), bits(a.dba)) << c.name << " second " << i;
            EXPECT_EQ(bits(b.energy_pa2s), bits(a.energy_pa2s)) << c.name << " second " << i;
            EXPECT_EQ(b.at, a.at) << c.name << " second " << i;
            EXPECT_EQ(b.path.sink, a.path.sink) << c.name << " second " << i;
        }
        ASSERT_EQ(threaded.takes.size(), here.takes.size()) << c.name;
        for (std::size_t i = 0; i < here.takes.size(); ++i) {
            EXPECT_EQ(bits(threaded.takes[i].energy_pa2s), bits(here.takes[i].energy_pa2s)) << c.name << " take " << i;
        }
    }
}

}  // namespace
