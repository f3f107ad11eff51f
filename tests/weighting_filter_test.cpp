// The weighting filter against known outputs and against a plain reference
// written straight from the arithmetic.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "meter/kernels/table_shape.h"
#include "meter/rate_table.h"
#include "ovra_ep.h"
#include "support/band_pass_design.h"
#include "support/reference_filter.h"

namespace {

using ovra::meter::BqCoefTable;
using ovra::meter::SampleRateTable;
using ovra::reference::reference_filter;

// ---- The stored sets -------------------------------------------------------------

// Each rate's set is the band-pass from 800 Hz to a third of its design rate
// (the rate itself, but 11000 Hz for 11025 and 22500 Hz for 22050), every
// coefficient the design's value rounded to the nearest integer. Its response
// at its own rate, worked out from the stored numbers: the peak, exactly 0 dB,
// the -3 dB edges, and the gains at 100 Hz, 1, 4 and 10 kHz relative to the
// peak (NAN: above half the rate, or at it, where the set has its zero).
struct SetCase {
    int32_t rate;
    double design_rate;
    double peak_hz, lower_edge_hz, upper_edge_hz;
    double db_100, db_1k, db_4k, db_10k;
};

constexpr SetCase kSets[] = {
    {8000, 8000, 1639, 801, 2665, -20.2, -1.6, NAN, NAN},
    {11025, 11000, 1985, 803, 3672, -19.5, -1.8, -4.4, NAN},
    {12000, 12000, 2083, 802, 3997, -19.4, -1.8, -3.0, NAN},
    {16000, 16000, 2457, 801, 5329, -19.0, -1.9, -0.8, NAN},
    {22050, 22500, 2914, 786, 7344, -18.6, -1.9, -0.2, -12.7},
    {24000, 24000, 3081, 802, 7993, -18.7, -2.0, -0.1, -7.9},
    {32000, 32000, 3602, 802, 10657, -18.5, -2.1, 0.0, -2.4},
    {44100, 44100, 4275, 802, 14687, -18.4, -2.1, 0.0, -0.8},
    {48000, 48000, 4472, 802, 15985, -18.4, -2.1, 0.0, -0.6},
    {64000, 64000, 5196, 801, 21313, -18.3, -2.1, 0.0, -0.2},
    {88200, 88200, 6135, 801, 29372, -18.3, -2.1, -0.1, -0.1},
    {96000, 96000, 6411, 802, 31970, -18.3, -2.1, -0.1, -0.1},
};

// The frequency between lo and hi where `f` changes sign, by bisection.
template <typename F>
double crossing(F f, double lo, double hi) {
    const bool low_negative = f(lo) < 0;
    for (int i = 0; i < 60; ++i) {
        const double mid = (lo + hi) / 2;
        ((f(mid) < 0) == low_negative ? lo : hi) = mid;
    }
    return (lo + hi) / 2;
}

TEST(CoefficientSets, EachIsTheBandPassOfItsRate) {
    ASSERT_EQ(std::size(kSets), SampleRateTable.size());
    for (std::size_t i = 0; i < SampleRateTable.size(); ++i) {
        const SetCase& c = kSets[i];
        SCOPED_TRACE(c.rate);
        ASSERT_EQ(SampleRateTable[i], c.rate);
        const auto& stored = BqCoefTable[i];

        const auto design = ovra::reference::band_pass_design(c.design_rate);
        EXPECT_EQ(stored[0], std::lround(16384 * design.gain));
        EXPECT_EQ(stored[1], std::lround(8192 * design.b1));
        EXPECT_EQ(stored[2], std::lround(8192 * design.b2));
        EXPECT_EQ(stored[3], std::lround(8192 * design.a1));
        EXPECT_EQ(stored[4], std::lround(8192 * design.a2));

        const auto set = ovra::reference::stored_section(stored.data());
        const double rate = c.rate;
        double peak = 1;
        for (double hz = 1; hz < rate / 2; ++hz) {
            if (std::abs(set.at(hz, rate)) > std::abs(set.at(peak, rate))) peak = hz;
        }
        EXPECT_NEAR(peak, c.peak_hz, 1.0);
        EXPECT_NEAR(set.db_at(peak, rate), 0.0, 1e-4);  // one step of c0 is 0.0009 dB
        const auto above_edge = [&](double hz) { return set.db_at(hz, rate) + 3.0; };
        EXPECT_NEAR(crossing(above_edge, 10, peak), c.lower_edge_hz, 1.0);
        EXPECT_NEAR(crossing(above_edge, peak, rate / 2 - 1), c.upper_edge_hz, 1.0);
        const std::pair<double, double> gains[] = {{100, c.db_100}, {1000, c.db_1k}, {4000, c.db_4k}, {10000, c.db_10k}};
        for (const auto& [hz, db] : gains) {
            if (!std::isnan(db)) {
                EXPECT_NEAR(set.db_at(hz, rate), db, 0.05) << hz << " Hz";
            }
        }
    }
}

struct Frame {
    int16_t left, right;
};

struct Step {
    int32_t s0, s1;
    int64_t acc;
};

struct FilterCase {
    const char* name;
    std::size_t set;
    std::vector<Frame> frames;
    std::vector<Step> after_each;  // delay words and accumulator after each frame
    bool check_delay = true;
};

std::vector<Step> expected_from_outputs(std::vector<Step> steps, const std::vector<int64_t>& outputs) {
    int64_t acc = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        acc += outputs[i] * outputs[i];
        steps[i].acc = acc;
    }
    return steps;
}

std::vector<FilterCase> filter_cases() {
    const std::vector<Frame> impulse = {{16384, 16384}, {0, 0}, {0, 0}, {0, 0}};
    return {
        {"impulse_48000", 8, impulse,
         {{131072, 0, 98664489}, {86032, 131072, 141161850}, {84320, 86032, 153714699},
          {73624, 84320, 154600180}}},
        {"impulse_44100_outputs", 7, impulse,
         expected_from_outputs(std::vector<Step>(4), {9894, 6428, -3662, -1045}), false},
        {"plus_one_zero", 8, {{1, 0}}, {{0, 0, 0}}},
        {"plus_one_plus_one", 8, {{1, 1}}, {{8, 0, 0}}},
        {"minus_one_zero", 8, {{-1, 0}}, {{-8, 0, 1}}},
        {"minus_one_minus_one", 8, {{-1, -1}}, {{-8, 0, 1}}},
        {"extremes_mixed", 8, {{32767, -32768}}, {{-8, 0, 1}}},
        {"full_scale_positive", 8, {{32767, 32767}}, {{262136, 0, 394618225}}},
        {"full_scale_negative", 8, {{-32768, -32768}}, {{-262144, 0, 394657956}}},
        {"silence", 8, std::vector<Frame>(5, {0, 0}), std::vector<Step>(5, {0, 0, 0})},
    };
}

class FilterCases : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterCases, DelayWordsAndEnergyAfterEachFrame) {
    const FilterCase& c = GetParam();
    int32_t state[2] = {0, 0};
    int64_t acc = 0;
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
        Ovra_EP_Bq_Pw_acc(&c.frames[i].left, BqCoefTable[c.set].data(), state, 1, &acc);
        if (c.check_delay) {
            EXPECT_EQ(state[0], c.after_each[i].s0) << "frame " << i;
            EXPECT_EQ(state[1], c.after_each[i].s1) << "frame " << i;
        }
        EXPECT_EQ(acc, c.after_each[i].acc) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Known, FilterCases, ::testing::ValuesIn(filter_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WeightingFilter, ConstantInputSettlesExactly) {
    std::vector<int16_t> pcm(2 * 200, 1000);
    int32_t state[2] = {0, 0};
    int64_t acc = 0;
    Ovra_EP_Bq_Pw_acc(pcm.data(), BqCoefTable[8].data(), state, 62, &acc);
    EXPECT_EQ(acc, 4605309);
    Ovra_EP_Bq_Pw_acc(pcm.data(), BqCoefTable[8].data(), state, 138, &acc);
    EXPECT_EQ(acc, 4605309);
    EXPECT_EQ(state[0], 60904);
    EXPECT_EQ(state[1], 60904);
}

TEST(WeightingFilter, AddsToANonZeroAccumulator) {
    const int16_t frame[2] = {32767, 32767};
    int32_t state[2] = {0, 0};
    int64_t acc = 1000000007;
    Ovra_EP_Bq_Pw_acc(frame, BqCoefTable[8].data(), state, 1, &acc);
    EXPECT_EQ(acc, 1000000007 + 394618225);
}

TEST(WeightingFilter, NoFramesOrNullPointersChangeNothing) {
    const int16_t frame[2] = {32767, 32767};
    const int16_t* coef = BqCoefTable[8].data();
    for (int32_t frames : {0, -1, INT32_MIN}) {
        int32_t state[2] = {5, 6};
        int64_t acc = 7;
        Ovra_EP_Bq_Pw_acc(frame, coef, state, frames, &acc);
        EXPECT_EQ(state[0], 5);
        EXPECT_EQ(state[1], 6);
        EXPECT_EQ(acc, 7);
    }
    int32_t state[2] = {5, 6};
    int64_t acc = 7;
    Ovra_EP_Bq_Pw_acc(nullptr, coef, state, 1, &acc);
    Ovra_EP_Bq_Pw_acc(frame, nullptr, state, 1, &acc);
    Ovra_EP_Bq_Pw_acc(frame, coef, nullptr, 1, &acc);
    Ovra_EP_Bq_Pw_acc(frame, coef, state, 1, nullptr);
    EXPECT_EQ(state[0], 5);
    EXPECT_EQ(acc, 7);
}

// ---- Against a reference loop ------------------------------------------------

TEST(WeightingFilter, RandomSplitsMatchOneCallAndTheReference) {
    std::mt19937_64 rng(20261231);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    std::uniform_int_distribution<int> coef(-32768, 32767);
    std::uniform_int_distribution<int32_t> word(INT32_MIN, INT32_MAX);
    std::uniform_int_distribution<int64_t> acc0(INT64_MIN, INT64_MAX);

    for (int trial = 0; trial < 600; ++trial) {
        const int32_t frames = 1 + static_cast<int32_t>(rng() % 3000);
        std::vector<int16_t> pcm(2 * static_cast<std::size_t>(frames));
        const bool quiet = trial % 3 == 0;  // also small signals that settle
        for (auto& s : pcm) s = static_cast<int16_t>(quiet ? sample(rng) / 1024 : sample(rng));

        // Coefficients: the table's sets, sets of the table's shape with any
        // feedback (stable or not), and arbitrary sets.
        std::array<int16_t, 5> c{};
        switch (trial % 3) {
            case 0: c = BqCoefTable[rng() % BqCoefTable.size()]; break;
            case 1:
                c = {static_cast<int16_t>(coef(rng)), 0, -8192, static_cast<int16_t>(coef(rng) / (1 + rng() % 8)),
                     static_cast<int16_t>(coef(rng) / (1 + rng() % 8))};
                if (rng() % 4 == 0) c[2] = static_cast<int16_t>(coef(rng));  // not quite the shape
                if (rng() % 4 == 0) c[1] = static_cast<int16_t>(coef(rng) / 64);
                break;
            default:
                for (auto& k : c) k = static_cast<int16_t>(coef(rng));
        }
        // Delay words: at rest, multiples of eight of any size, or anything.
        int32_t start[2] = {0, 0};
        switch (trial % 4) {
            case 0: break;
            case 1:
                for (auto& s : start) s = static_cast<int32_t>(static_cast<uint32_t>(word(rng)) >> (rng() % 31)) & ~7;
                break;
            case 2:
                start[0] = static_cast<int32_t>((int64_t{1} << 31) - 8 * (1 + rng() % 3));  // near the bound
                start[1] = -start[0];
                break;
            default:
                start[0] = word(rng);
                start[1] = word(rng);
        }
        const int64_t start_acc = trial % 5 == 0 ? acc0(rng) : 0;

        int32_t ref_state[2] = {start[0], start[1]};
        int64_t ref_acc = start_acc;
        reference_filter(pcm.data(), c.data(), ref_state, frames, &ref_acc);

        int32_t one_state[2] = {start[0], start[1]};
        int64_t one_acc = start_acc;
        Ovra_EP_Bq_Pw_acc(pcm.data(), c.data(), one_state, frames, &one_acc);

        int32_t split_state[2] = {start[0], start[1]};
        int64_t split_acc = start_acc;
        for (int32_t done = 0; done < frames;) {
            const int32_t n = std::min<int32_t>(frames - done, 1 + static_cast<int32_t>(rng() % 700));
            Ovra_EP_Bq_Pw_acc(pcm.data() + 2 * done, c.data(), split_state, n, &split_acc);
            done += n;
        }

        ASSERT_EQ(one_state[0], ref_state[0]) << "trial " << trial;
        ASSERT_EQ(one_state[1], ref_state[1]) << "trial " << trial;
        ASSERT_EQ(one_acc, ref_acc) << "trial " << trial;
        ASSERT_EQ(split_state[0], ref_state[0]) << "trial " << trial;
        ASSERT_EQ(split_state[1], ref_state[1]) << "trial " << trial;
        ASSERT_EQ(split_acc, ref_acc) << "trial " << trial;
    }
}

}  // namespace

namespace {

// Sets of the table's shape at the edge of what the fast form may take: delay
// words so large that 4 * (w[n] - w[n-2]) or 8 * w[n] would wrap, feedback
// weights that add up to one, and outputs whose squares reach 2^52 and beyond.
TEST(WeightingFilter, LargeDelayWordsAndMarginalFeedbackMatchTheReference) {
    const int32_t near_top = static_cast<int32_t>((int64_t{1} << 31) - 8);
    const struct {
        std::array<int16_t, 5> coef;
        int32_t s0, s1;
    } cases[] = {
        {{9933, 0, -8192, 8000, -191}, near_top, -near_top},
        {{9933, 0, -8192, 8000, -191}, (1 << 28) + 8, -(1 << 28)},
        {{9933, 0, -8192, 8000, -191}, 1 << 30, -(1 << 30)},
        {{32767, 0, -8192, 8191, -1}, 1 << 24, 0},
        {{32767, 0, -8192, 4096, 4096}, 8, 0},
        {{-32768, 0, -8192, -8191, 0}, -(1 << 27), 1 << 27},
        {{-32768, 0, -8192, 8176, 0}, 1 << 27, -(1 << 27)},
        {{-32768, 0, -8192, 8176, 0}, (1 << 27) + 8, -(1 << 27)},
        {{-32768, 0, -8192, 100, 0}, (1 << 30) - 8, -((1 << 30) - 8)},
    };
    std::mt19937 rng(7);
    std::vector<int16_t> pcm(2 * 5000);
    for (auto& s : pcm) s = static_cast<int16_t>(rng());
    for (const auto& c : cases) {
        int32_t ref_state[2] = {c.s0, c.s1}, state[2] = {c.s0, c.s1};
        int64_t ref_acc = 0, acc = 0;
        reference_filter(pcm.data(), c.coef.data(), ref_state, 5000, &ref_acc);
        Ovra_EP_Bq_Pw_acc(pcm.data(), c.coef.data(), state, 5000, &acc);
        EXPECT_EQ(state[0], ref_state[0]) << c.s0;
        EXPECT_EQ(state[1], ref_state[1]) << c.s0;
        EXPECT_EQ(acc, ref_acc) << c.s0;
    }
}

}  // namespace

namespace {

// The fast kernels called directly, on inputs of the table's shape only: this
// build's kernel (the DSP one on 32-bit ARM, the AArch64 one there) and the
// portable one, each against the reference, frame counts of every remainder
// of the kernels' unrolling among them.
TEST(WeightingFilter, EveryKernelMatchesTheReferenceOnTheTablesShape) {
    ASSERT_STREQ(ovra::meter::kTableShapeKernel, OVRA_EP_EXPECTED_KERNEL);
    using Kernel = void (*)(const int16_t*, const int16_t*, int32_t*, int32_t, int64_t*);
    const struct {
        const char* name;
        Kernel kernel;
    } kernels[] = {{"this build's", ovra::meter::table_shape_kernel},
                   {"portable", ovra::meter::table_shape_portable}};

    std::mt19937_64 rng(1231);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    std::uniform_int_distribution<int> feedback(-8191, 8191);
    int tried = 0;
    for (int trial = 0; tried < 400; ++trial) {
        std::array<int16_t, 5> c = BqCoefTable[rng() % BqCoefTable.size()];
        if (trial % 2 == 1) {
            c = {static_cast<int16_t>(sample(rng)), 0, -8192, static_cast<int16_t>(feedback(rng)),
                 static_cast<int16_t>(feedback(rng) / (1 + rng() % 4))};
        }
        const int32_t scale = 1 << (rng() % 24);
        int32_t start[2] = {static_cast<int32_t>(8 * (static_cast<int64_t>(rng() % (2 * scale)) - scale)),
                            static_cast<int32_t>(8 * (static_cast<int64_t>(rng() % (2 * scale)) - scale))};
        if (!ovra::meter::has_table_shape(c.data(), start[0], start[1])) continue;
        ++tried;

        const int32_t frames = 1 + static_cast<int32_t>(rng() % 2000);
        std::vector<int16_t> pcm(2 * static_cast<std::size_t>(frames));
        for (auto& s : pcm) s = static_cast<int16_t>(sample(rng));
        const int64_t start_acc = static_cast<int64_t>(rng());

        int32_t ref_state[2] = {start[0], start[1]};
        int64_t ref_acc = start_acc;
        reference_filter(pcm.data(), c.data(), ref_state, frames, &ref_acc);
        for (const auto& k : kernels) {
            int32_t state[2] = {start[0], start[1]};
            int64_t acc = start_acc;
            k.kernel(pcm.data(), c.data(), state, frames, &acc);
            ASSERT_EQ(state[0], ref_state[0]) << k.name << ", trial " << trial;
            ASSERT_EQ(state[1], ref_state[1]) << k.name << ", trial " << trial;
            ASSERT_EQ(acc, ref_acc) << k.name << ", trial " << trial;
        }
    }
}

}  // namespace
