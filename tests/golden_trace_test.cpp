// The golden trace: one long deterministic life of the library (several rates,
// devices and volume steps, blocks that do not divide the window, takes,
// updates across hours, a wrap of the hour ring, a normalisation, clock gaps,
// a clock set back, a pause) whose every log line and final history block must
// match the checked-in trace byte for byte, on every architecture.
//
// To write the trace anew, run this test with OVRA_EP_WRITE_GOLDEN=1 and say
// in the commit why the numbers changed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/dates.h"
#include "support/log_capture.h"

namespace {

// xorshift64*: the same numbers on every platform.
struct Random {
    uint64_t state;
    uint64_t next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 2685821657736338717ULL;
    }
    int32_t below(int32_t n) { return static_cast<int32_t>(((next() >> 32) * static_cast<uint64_t>(n)) >> 32); }
};

class Life {
public:
    Random rng{0x0DDBA11CAFEF00DULL};
    EP_History block{};
    int64_t clock = utc(2016, 1, 28, 22, 30, 0);  // 28 February 2016, a leap year
    int32_t rate = 48000;
    std::vector<int16_t> pcm;

    void init(int32_t new_rate) {
        rate = new_rate;
        Ovra_EP_Init(rate);
    }

    // Plays `seconds` of noise at `amplitude` in blocks of random size,
    // folding the score into the history every six seconds of audio.
    void play(int seconds, int32_t device, int32_t volume, int amplitude) {
        const int64_t total = int64_t{seconds} * rate;
        int64_t played = 0, next_update = int64_t{6} * rate;
        while (played < total) {
            int32_t n = 1 + rng.below(4000);
            if (played + n > total) n = static_cast<int32_t>(total - played);
            pcm.resize(2 * static_cast<std::size_t>(n));
            for (auto& s : pcm) s = static_cast<int16_t>(rng.below(2 * amplitude + 1) - amplitude);
            Ovra_EP(pcm.data(), n, device, volume);
            played += n;
            if (played >= next_update) {
                advance(6);
                next_update += int64_t{6} * rate;
            }
        }
    }

    void advance(long seconds) {
        clock += seconds;
        update();
    }

    void update() {
        const EP_DateTime now = date_time(clock);
        Ovra_EP_Hearing_History_update(Ovra_EP_Get_accumulated_score(), &now, &block);
    }

    void read_back() {
        Ovra_EP_GetState(&block);
        Ovra_EP_Percent_GetState(&block);
        Ovra_EP_HearingEnergyScore_GetState(&block);
    }
};

std::string render() {
    std::ostringstream out;
    for (const LogLine& line : captured_lines()) out << line.priority << ' ' << line.tag << ' ' << line.text;
    return out.str();
}

std::string dump(const EP_History& block) {
    std::ostringstream out;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&block);
    char hex[4];
    for (std::size_t i = 0; i < sizeof block; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
        out << hex << ((i % 32 == 31) ? "\n" : "");
    }
    return out.str();
}

class GoldenTrace : public LibraryTest {};

TEST_F(GoldenTrace, MatchesTheCheckedInTrace) {
    Life life;
    life.init(48000);
    Ovra_EP_Reset(&life.block);
    life.update();  // the first update after a reset starts over
    life.play(240, EP_DEVICE_EARPHONE, 0, 12000);
    life.read_back();

    life.init(44100);  // a new output rate drops the partial window
    life.play(120, EP_DEVICE_BT_HEADSET, 12, 30000);
    life.play(30, EP_DEVICE_BT_HEADSET, 16, 30000);
    life.play(30, EP_DEVICE_BT_HEADSET, -1, 30000);
    life.advance(3 * 3600 + 42);  // a gap of three hours
    life.init(96000);
    life.play(60, EP_DEVICE_BT_HEADSET, 15, 32767);
    life.read_back();

    // Loud hours with long gaps between them: midnight, the leap day, the end
    // of the month, the wrap of the hour ring and the normalisation after it.
    life.init(16000);
    for (int hour = 0; hour < 26; ++hour) {
        life.advance(3600 - 48);
        life.play(48, EP_DEVICE_BT_HEADSET, 15, 32767);
        if (hour % 5 == 0) life.read_back();
    }

    Ovra_EP_SetPar(&life.block, 0);
    life.advance(6);  // paused: ignored
    Ovra_EP_SetPar(&life.block, 7);
    life.advance(3);  // the same six-second step as the last update that ran, or the next
    life.advance(0);
    life.advance(-60);  // the clock set back a minute: the history starts over
    life.init(8000);
    life.play(60, 0, 3, 20000);
    life.play(30, 5, 3, 20000);
    life.advance(3 * 86400);  // days later: starts over, the score kept
    life.init(22050);
    life.play(40, EP_DEVICE_EARPHONE, 9, 25000);
    life.read_back();

    const std::string trace = render() + dump(life.block);
    const std::string path = OVRA_EP_GOLDEN_DIR "/trace.txt";
    if (std::getenv("OVRA_EP_WRITE_GOLDEN") != nullptr) {
        std::ofstream(path, std::ios::binary) << trace;
        GTEST_SKIP() << "wrote " << path;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "missing " << path;
    const std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(trace.size(), expected.size());
    if (trace != expected) {
        std::size_t at = 0;
        while (trace[at] == expected[at]) ++at;
        FAIL() << "trace differs at byte " << at << ": got \"" << trace.substr(at, 80) << "\", expected \""
               << expected.substr(at, 80) << "\"";
    }
}

}  // namespace
