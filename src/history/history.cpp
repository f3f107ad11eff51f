// The history's module state and the small operations around the caller's
// block: reset, pause and resume, the byte cleaner and the three getters.
#include "history/history.h"

#include <cstring>

#include "meter/meter.h"
#include "platform/log.h"

namespace ovra::history {

using platform::kError;
using platform::kInfo;

namespace {
constinit HistoryState g_history{};
}  // namespace

HistoryState& history() { return g_history; }

bool is_null(const void* p, const char* operation) {
    if (p != nullptr) return false;
    platform::log(kError, "%s null\n", operation);
    return true;
}

void reset_block(EP_History& block) {
    platform::log(kError, "ovra_ep_reset\n");
    meter::init(meter::meter().m_SampleRate);
    std::memset(&block, 0, sizeof block);
    block.enable = 1;
}

}  // namespace ovra::history

using ovra::history::is_null;
using ovra::platform::kInfo;

extern "C" void Ovra_EP_Reset(EP_History* history) {
    if (is_null(history, "ovra_ep_reset")) return;
    ovra::history::reset_block(*history);
}

extern "C" void Ovra_EP_SetPar(EP_History* history, int32_t value) {
    if (is_null(history, "ovra_ep_setpar")) return;
    ovra::platform::log(kInfo, "ovra_ep_setpar\n");
    history->enable = value < 0 ? 0 : value > 1 ? 1 : value;
}

extern "C" void Ovra_EP_CleanBuf(unsigned char* first, unsigned char* second) {
    if (first == nullptr || second == nullptr) return;
    for (int i = 0; i < 4; ++i) second[i] = 0;
    for (int i = 0; i < 4; ++i) first[i] = 0;
}

extern "C" int32_t Ovra_EP_GetState(const EP_History* history) {
    if (is_null(history, "ovra_ep_get_state")) return 0;
    ovra::platform::log(kInfo, "ovra_ep_get_state\n");
    return history->state;
}

extern "C" int32_t Ovra_EP_Percent_GetState(const EP_History* history) {
    if (is_null(history, "ovra_ep_percent2")) return 0;
    ovra::platform::log(kInfo, "ovra_ep_percent2 %d\n", history->percent);
    return history->percent;
}

extern "C" int64_t Ovra_EP_HearingEnergyScore_GetState(const EP_History* history) {
    if (is_null(history, "ovra_ep_engergy_score_get_state")) return 0;
    ovra::platform::log(kInfo, "ovra_ep_engergy_score_get_state\n");
    return history->energy_score;
}
