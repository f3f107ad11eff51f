// The shipped shared library against the program: a host written here drives
// lib_Ovra_EP_ver216c.so through its C interface alone, as a phone would (the
// program links the same code statically), and must see the same seconds and
// save the same history, byte for byte.
#include <android/log.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tool_fixture.h"

namespace {

using namespace tool_test;

std::vector<float> g_scores;  // per-second scores from the library's own log lines

void capture(const struct __android_logger_data*, const char* message) {
    int volume;
    double rms;
    float score;
    if (std::strncmp(message, "ovra_ep ", 8) == 0 && std::sscanf(message + 8, "%d %lf %f", &volume, &rms, &score) == 3) {
        g_scores.push_back(score);
    }
}

TEST_F(ToolTest, TheSharedLibraryGivesWhatTheProgramGives) {
    // Thirty seconds of a tone whose level steps every five seconds.
    constexpr int kRate = 48000;
    std::vector<short> pcm;
    for (int i = 0; i < kRate * 30; ++i) {
        const double peak = 0.1 + 0.15 * (i / (5 * kRate));
        const auto v = static_cast<short>(std::lround(32767 * peak * std::sin(2 * M_PI * 1000.0 * (i % kRate) / kRate)));
        pcm.push_back(v);
        pcm.push_back(v);
    }
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(at("steps.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(sf_writef_short(f, pcm.data(), kRate * 30), kRate * 30);
    sf_close(f);

    const Result r = run({"meter", "steps.wav", "--per-second", "--json", "--history", "day.bin", "--start",
                          "2026-02-01T10:00:03", "--device", "bt", "--volume", "13"});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto doc = nlohmann::json::parse(r.out);
    std::vector<float> tool_scores;
    for (const auto& row : doc["per_second"]) tool_scores.push_back(row["score"]);

    // The host: 1024-frame blocks, and an update after the block in which the
    // clock enters each six-second step, stamped with the step's first second:
    // 3, 9, 15, 21 and 27 s into the audio, 10:00:06 to 10:00:30. The audio
    // ends at 10:00:33, in the step of the last update: what is left goes in
    // at the start of the next, 10:00:36.
    __android_log_set_logger(&capture);
    g_scores.clear();
    EP_History day;
    Ovra_EP_Init(kRate);
    Ovra_EP_Reset(&day);
    EP_DateTime now = {2026, 1, 1, 10, 0, 3};
    Ovra_EP_Hearing_History_update(0.0f, &now, &day);  // the fresh day's first update
    const struct {
        int seconds_in;
        EP_DateTime stamp;
    } takes[] = {{3, {2026, 1, 1, 10, 0, 6}},
                 {9, {2026, 1, 1, 10, 0, 12}},
                 {15, {2026, 1, 1, 10, 0, 18}},
                 {21, {2026, 1, 1, 10, 0, 24}},
                 {27, {2026, 1, 1, 10, 0, 30}}};
    std::size_t next = 0;
    const int total = kRate * 30;
    for (int done = 0; done < total;) {
        const int n = std::min(1024, total - done);
        Ovra_EP(pcm.data() + 2 * done, n, EP_DEVICE_BT_HEADSET, 13);
        done += n;
        if (next < std::size(takes) && done >= takes[next].seconds_in * kRate) {
            Ovra_EP_Hearing_History_update(Ovra_EP_Get_accumulated_score(), &takes[next].stamp, &day);
            ++next;
        }
    }
    now = {2026, 1, 1, 10, 0, 36};
    Ovra_EP_Hearing_History_update(Ovra_EP_Get_accumulated_score(), &now, &day);

    EXPECT_EQ(g_scores.size(), 30u);
    EXPECT_EQ(g_scores, tool_scores);
    EXPECT_GT(day.energy_score, 0);
    EXPECT_EQ(day.slot_pos, 7);  // the reset's slot and six takes
    const std::string saved = read_file(at("day.bin"));
    ASSERT_EQ(saved.size(), sizeof day);
    EXPECT_EQ(std::memcmp(saved.data(), &day, sizeof day), 0);
}

}  // namespace
