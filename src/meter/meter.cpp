// Ovra_EP_Init's work: rate selection with its coefficient set, and the fresh
// start of window, filter and accumulated score.
#include "meter/meter.h"

#include "platform/log.h"

namespace ovra::meter {

void init(MeterState& m, int32_t requested_rate) {
    platform::log(platform::kDebug, "ovra_ep_init %d \n", requested_rate);  // pinned text
    platform::log(platform::kDebug, "ovra_ep_init conversion %d \n", requested_rate);  // pinned text

    std::size_t index = kFallbackIndex;
    int32_t rate = kFallbackRate;
    for (std::size_t i = 0; i < SampleRateTable.size(); ++i) {
        if (SampleRateTable[i] == requested_rate) {
            index = i;
            rate = requested_rate;
            break;
        }
    }

    m.m_SampleRate = rate;
    m.m_pBqCoef = &BqCoefTable[index];
    m.m_AccScore = 0.0f;
    m.m_SampleCount = 0;
    m.m_BqState[0] = 0;
    m.m_BqState[1] = 0;
    m.m_PowerAcc = 0;
}

}  // namespace ovra::meter
