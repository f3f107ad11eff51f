// The C interface, in one place: every exported function and table, the
// process-wide state they work on, and the argument policy (no frames, a null
// buffer, a null block or date-time) before any call goes down to the units.
#include "api.h"

#include <cstdint>
#include <span>

#include "history/history.h"
#include "meter/meter.h"
#include "meter/weighting_filter.h"
#include "ovra_ep.h"
#include "platform/log.h"

extern "C" {
float m_Ear_risk_thrs[11] = {0.0f,      0.056212f, 0.079339f, 0.11937f, 0.158726f, 0.224341f,
                             0.31719f,  0.448366f, 0.624585f, 0.778886f, 0.967564f};
float m_Ear_risk_score[11] = {0.0f, 0.078125f, 0.15625f, 0.3125f, 0.625f, 1.25f,
                              2.5f, 5.0f,      10.0f,    20.0f,   40.0f};
int16_t m_AmpGain[31] = {128, 54, 48, 43, 40, 37, 34, 31, 29, 27, 25, 24, 23, 22, 21, 20,
                         19,  18, 17, 16, 15, 14, 13, 12, 10, 8,  8,  8,  8,  8,  8};
}
static_assert(std::size(m_Ear_risk_thrs) == ovra::meter::kScoreSteps);
static_assert(std::size(m_Ear_risk_score) == ovra::meter::kScoreSteps);

namespace ovra::api {

namespace {

constinit meter::MeterState g_meter{};
constinit history::HistoryState g_history{};

// A null argument gets its one priority-6 line, "<operation> null"; true when `p` is null.
bool is_null(const void* p, const char* operation) {
    if (p != nullptr) return false;
    platform::log(platform::kError, "%s null\n", operation);  // pinned text
    return true;
}

}  // namespace

meter::MeterState& meter() { return g_meter; }
history::HistoryState& history() { return g_history; }
meter::RiskTables risk_tables() { return {m_Ear_risk_thrs, m_Ear_risk_score}; }

}  // namespace ovra::api

using ovra::api::is_null;

// ---- The meter --------------------------------------------------------------

extern "C" void Ovra_EP_Init(int32_t sample_rate) { ovra::meter::init(ovra::api::meter(), sample_rate); }

extern "C" void Ovra_EP_Bq_Pw_acc(const int16_t* pcm, const int16_t coef[5], int32_t state[2],
                                  int32_t frames, int64_t* energy) {
    if (frames <= 0 || pcm == nullptr || coef == nullptr || state == nullptr || energy == nullptr) {
        return;
    }
    ovra::meter::weighting_filter(pcm, coef, state, frames, energy);
}

extern "C" void Ovra_EP(const int16_t* pcm, int32_t frames, int32_t device, int32_t volume) {
    if (frames <= 0) return;
    if (pcm == nullptr) {
        ovra::platform::log(ovra::platform::kError, "ovra_ep null buffer\n");  // pinned text
        return;
    }
    const std::span<const int16_t> interleaved(pcm, 2 * static_cast<std::size_t>(frames));
    ovra::meter::meter_block(ovra::api::meter(), ovra::api::risk_tables(), interleaved, device, volume);
}

extern "C" float Ovra_EP_Get_accumulated_score(void) { return ovra::meter::take_score(ovra::api::meter()); }

// ---- The history ------------------------------------------------------------

extern "C" void Ovra_EP_Reset(EP_History* history) {
    if (is_null(history, "ovra_ep_reset")) return;
    ovra::history::reset_block(ovra::api::meter(), *history);
}

extern "C" void Ovra_EP_SetPar(EP_History* history, int32_t value) {
    if (is_null(history, "ovra_ep_setpar")) return;
    ovra::history::set_par(*history, value);
}

// Quietly does nothing with a null pointer: the operation writes no log line.
extern "C" void Ovra_EP_CleanBuf(unsigned char* first, unsigned char* second) {
    if (first == nullptr || second == nullptr) return;
    ovra::history::clean_buf(std::span<unsigned char, 4>(first, 4), std::span<unsigned char, 4>(second, 4));
}

extern "C" int32_t Ovra_EP_GetState(const EP_History* history) {
    if (is_null(history, "ovra_ep_get_state")) return 0;
    return ovra::history::get_state(*history);
}

extern "C" int32_t Ovra_EP_Percent_GetState(const EP_History* history) {
    if (is_null(history, "ovra_ep_percent2")) return 0;
    return ovra::history::get_percent(*history);
}

extern "C" int64_t Ovra_EP_HearingEnergyScore_GetState(const EP_History* history) {
    if (is_null(history, "ovra_ep_engergy_score_get_state")) return 0;
    return ovra::history::get_energy_score(*history);
}

extern "C" void Ovra_EP_Hearing_History_update(float score, const EP_DateTime* now, EP_History* history) {
    if (is_null(now, "ovra_ep_history_update now") || is_null(history, "ovra_ep_history_update")) return;
    const EP_DateTime when = *now;  // the host's record may lie inside the block
    ovra::history::update(ovra::api::history(), ovra::api::meter(), score, when, *history);
}
