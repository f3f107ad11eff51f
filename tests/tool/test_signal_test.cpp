// The demo's test signals on their own: each at the RMS its level names, in
// 16-bit samples (0 dBFS being the RMS of a full-scale sine, 32767 / sqrt 2).
#include <gtest/gtest.h>

#include <cmath>

#include "ovra_ep.h"
#include "sources/test_signal.h"

namespace {

using ovra::tool::TestSignal;

TEST(TestSignals, HaveTheRmsTheirLevelNames) {
    const struct {
        TestSignal::Kind kind;
        double level_dbfs;
        int32_t rate;
        double tolerance_db;  // pink noise's lowest octaves wander: a tenth of a dB over two minutes
    } cases[] = {{TestSignal::Kind::PinkNoise, -12, 48000, 0.25},
                 {TestSignal::Kind::PinkNoise, -30, 16000, 0.25},
                 {TestSignal::Kind::Tone, -6, 48000, 0.01},
                 {TestSignal::Kind::Tone, 0, 44100, 0.01}};
    for (const auto& c : cases) {
        TestSignal signal(c.kind, c.level_dbfs, c.rate, EP_DEVICE_EARPHONE, 0);
        double sum = 0;
        int64_t n = 0;
        for (int32_t done = 0; done < 120 * c.rate; done += 4096) {
            const auto block = signal.next(4096);
            ASSERT_TRUE(block);
            for (std::size_t i = 0; i < block->interleaved.size(); i += 2) {
                const double x = block->interleaved[i];
                ASSERT_EQ(block->interleaved[i + 1], block->interleaved[i]);  // the same on both channels
                sum += x * x;
                ++n;
            }
        }
        const double rms = std::sqrt(sum / static_cast<double>(n));
        const double expected = 32767.0 / std::sqrt(2.0) * std::pow(10.0, c.level_dbfs / 20.0);
        EXPECT_NEAR(20.0 * std::log10(rms / expected), 0.0, c.tolerance_db)
            << signal.name() << " at " << c.rate << " Hz: RMS " << rms << ", expected " << expected;
    }
}

}  // namespace
