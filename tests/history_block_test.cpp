// The caller's block and the small operations around it: reset, pause and
// resume, the byte cleaner, the getters and null blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "api.h"
#include "history/history.h"
#include "meter/meter.h"
#include "support/log_capture.h"

namespace {

constexpr const char* kTag = "jni_Ovra_EP_ver216c_150619";

class HistoryBlock : public LibraryTest {};

TEST_F(HistoryBlock, SetParClampsToZeroOrOne) {
    const struct {
        int32_t value, stored;
    } cases[] = {{INT32_MIN, 0}, {-1, 0}, {0, 0}, {1, 1}, {2, 1}, {INT32_MAX, 1}};
    EP_History h;
    Ovra_EP_Reset(&h);
    for (const auto& c : cases) {
        h.enable = 77;
        captured_lines().clear();
        Ovra_EP_SetPar(&h, c.value);
        EXPECT_EQ(h.enable, c.stored) << c.value;
        EXPECT_EQ(captured_lines(), (std::vector<LogLine>{{4, kTag, "ovra_ep_setpar\n"}}));
    }
}

TEST_F(HistoryBlock, ResetClearsEverythingButEnable) {
    EP_History h;
    std::memset(&h, 0xA5, sizeof h);
    Ovra_EP_Init(48000);
    ovra::api::meter().m_AccScore = 12.5f;
    ovra::api::history() = {1, 11, 22, 33};
    captured_lines().clear();
    Ovra_EP_Reset(&h);

    const auto* bytes = reinterpret_cast<const unsigned char*>(&h);
    for (std::size_t i = 0; i < sizeof h; ++i) {
        const unsigned char want = i == 2608 ? 1 : 0;
        ASSERT_EQ(bytes[i], want) << "byte " << i;
    }
    const std::vector<LogLine> expected = {{6, kTag, "ovra_ep_reset\n"},
                                           {3, kTag, "ovra_ep_init 48000 \n"},
                                           {3, kTag, "ovra_ep_init conversion 48000 \n"}};
    EXPECT_EQ(captured_lines(), expected);
    EXPECT_EQ(Ovra_EP_Get_accumulated_score(), 0.0f);
    EXPECT_EQ(ovra::api::meter().m_SampleRate, 48000);
    const auto& s = ovra::api::history();
    EXPECT_EQ(s.normalization_switch, 1);
    EXPECT_EQ(s.m_Score, 11);
    EXPECT_EQ(s.m_Total, 22);
    EXPECT_EQ(s.m_BeforeScore, 33);

    EXPECT_EQ(Ovra_EP_GetState(&h), 0);
    EXPECT_EQ(Ovra_EP_Percent_GetState(&h), 0);
    EXPECT_EQ(Ovra_EP_HearingEnergyScore_GetState(&h), 0);

    EP_History again = h;
    Ovra_EP_Reset(&again);
    EXPECT_EQ(std::memcmp(&again, &h, sizeof h), 0);
}

TEST_F(HistoryBlock, GettersReturnTheirFieldsAndLogEachCall) {
    EP_History h;
    Ovra_EP_Reset(&h);
    h.state = 2;
    h.percent = 345;
    h.energy_score = 9876543210;
    const EP_History before = h;
    captured_lines().clear();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Ovra_EP_GetState(&h), 2);
        EXPECT_EQ(Ovra_EP_Percent_GetState(&h), 345);
        EXPECT_EQ(Ovra_EP_HearingEnergyScore_GetState(&h), 9876543210);
    }
    const std::vector<LogLine> once = {{4, kTag, "ovra_ep_get_state\n"},
                                       {4, kTag, "ovra_ep_percent2 345\n"},
                                       {4, kTag, "ovra_ep_engergy_score_get_state\n"}};
    std::vector<LogLine> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(captured_lines(), twice);
    EXPECT_EQ(std::memcmp(&h, &before, sizeof h), 0);
}

TEST_F(HistoryBlock, CleanBufZeroesFourBytesOfEachBuffer) {
    unsigned char bytes[16];
    std::memset(bytes, 0xFF, sizeof bytes);
    Ovra_EP_CleanBuf(bytes + 1, bytes + 9);  // odd addresses
    for (int i = 0; i < 16; ++i) {
        const bool cleared = (i >= 1 && i < 5) || (i >= 9 && i < 13);
        EXPECT_EQ(bytes[i], cleared ? 0 : 0xFF) << i;
    }
    std::memset(bytes, 0xFF, sizeof bytes);
    Ovra_EP_CleanBuf(bytes + 3, bytes + 3);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(bytes[i], (i >= 3 && i < 7) ? 0 : 0xFF) << i;
    Ovra_EP_CleanBuf(nullptr, bytes);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_TRUE(captured_lines().empty());
}

TEST_F(HistoryBlock, NullBlocksAreLoggedAndIgnored) {
    const EP_DateTime now = {2026, 11, 31, 12, 0, 0};
    Ovra_EP_Reset(nullptr);
    Ovra_EP_SetPar(nullptr, 1);
    EXPECT_EQ(Ovra_EP_GetState(nullptr), 0);
    EXPECT_EQ(Ovra_EP_Percent_GetState(nullptr), 0);
    EXPECT_EQ(Ovra_EP_HearingEnergyScore_GetState(nullptr), 0);
    Ovra_EP_Hearing_History_update(1.0f, &now, nullptr);
    ASSERT_EQ(captured_lines().size(), 6u);
    for (const auto& line : captured_lines()) EXPECT_EQ(line.priority, 6) << line;
    EP_History h;
    Ovra_EP_Reset(&h);
    captured_lines().clear();
    Ovra_EP_Hearing_History_update(1.0f, nullptr, &h);
    EXPECT_EQ(captured_lines().size(), 1u);
    EXPECT_EQ(h.last_time.year, 0);
    EXPECT_EQ(h.slot_pos, 0);
}

}  // namespace
