// The live source's time for the audio: pieces of one run continue each
// other exactly whatever their arrival's jitter, so no second is stamped
// twice or skipped; a gap or a drifted clock starts a new run.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sources/audio_time.h"

namespace {

TEST(AudioTime, ARunKeepsItsOwnTimeAndAGapStartsAnother) {
    struct Piece {
        double arrival_at;  // the first frame's time as its arrival puts it
        int64_t frames;
        int32_t rate;
        double at;
        bool continues;
    };
    const struct {
        const char* what;
        std::vector<Piece> pieces;
    } cases[] = {
        {"pieces late and early by their arrival's jitter",
         {{100.0, 9600, 48000, 100.0, false},
          {100.23, 9600, 48000, 100.2, true},
          {100.38, 9600, 48000, 100.4, true},
          {100.61, 9600, 48000, 100.6, true}}},
        {"two pieces that came at once",
         {{100.0, 9600, 48000, 100.0, false}, {100.0, 9600, 48000, 100.2, true}, {100.0, 9600, 48000, 100.4, true}}},
        {"a new rate goes on where the old one ended",
         {{100.0, 48000, 48000, 100.0, false}, {101.1, 4410, 44100, 101.0, true}, {101.1, 4410, 44100, 101.1, true}}},
        {"a gap", {{100.0, 9600, 48000, 100.0, false}, {100.9, 9600, 48000, 100.9, false}}},
        {"a clock far behind", {{100.0, 9600, 48000, 100.0, false}, {98.1, 9600, 48000, 98.1, false}}},
    };
    for (const auto& c : cases) {
        ovra::tool::AudioTime time;
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            const Piece& p = c.pieces[i];
            const auto placed = time.place(p.arrival_at, p.frames, p.rate);
            EXPECT_DOUBLE_EQ(placed.at, p.at) << c.what << ", piece " << i + 1;
            EXPECT_EQ(placed.continues, p.continues) << c.what << ", piece " << i + 1;
        }
    }
}

}  // namespace
