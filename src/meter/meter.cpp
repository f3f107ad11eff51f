// Meter state at load and Ovra_EP_Init: rate selection with its coefficient
// set, and the fresh start of window, filter and accumulated score.
#include "meter/meter.h"

#include "ovra_ep.h"
#include "platform/log.h"

namespace ovra::meter {

namespace {
constinit MeterState g_meter{};
}  // namespace

MeterState& meter() { return g_meter; }

void init(int32_t requested_rate) {
    platform::log(platform::kDebug, "ovra_ep_init %d \n", requested_rate);
    platform::log(platform::kDebug, "ovra_ep_init conversion %d \n", requested_rate);

    std::size_t index = kFallbackIndex;
    int32_t rate = kFallbackRate;
    for (std::size_t i = 0; i < SampleRateTable.size(); ++i) {
        if (SampleRateTable[i] == requested_rate) {
            index = i;
            rate = requested_rate;
            break;
        }
    }

    MeterState& m = g_meter;
    m.m_SampleRate = rate;
    m.m_pBqCoef = &BqCoefTable[index];
    m.m_AccScore = 0.0f;
    m.m_SampleCount = 0;
    m.m_BqState[0] = 0;
    m.m_BqState[1] = 0;
    m.m_PowerAcc = 0;
}

}  // namespace ovra::meter

extern "C" void Ovra_EP_Init(int32_t sample_rate) { ovra::meter::init(sample_rate); }
