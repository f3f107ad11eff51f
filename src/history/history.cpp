// The small operations around the caller's block: reset, pause and resume, the
// byte cleaner and the three getters.
#include "history/history.h"

#include <cstring>

#include "platform/log.h"

namespace ovra::history {

using platform::kError;
using platform::kInfo;

void reset_block(meter::MeterState& meter, EP_History& block) {
    platform::log(kError, "ovra_ep_reset\n");  // pinned text
    meter::init(meter, meter.m_SampleRate);
    std::memset(&block, 0, sizeof block);
    block.enable = 1;
}

void set_par(EP_History& block, int32_t value) {
    platform::log(kInfo, "ovra_ep_setpar\n");  // pinned text
    block.enable = value < 0 ? 0 : value > 1 ? 1 : value;
}

void clean_buf(std::span<unsigned char, 4> first, std::span<unsigned char, 4> second) {
    for (unsigned char& byte : second) byte = 0;
    for (unsigned char& byte : first) byte = 0;
}

int32_t get_state(const EP_History& block) {
    platform::log(kInfo, "ovra_ep_get_state\n");  // pinned text
    return block.state;
}

int32_t get_percent(const EP_History& block) {
    platform::log(kInfo, "ovra_ep_percent2 %d\n", block.percent);  // pinned text
    return block.percent;
}

int64_t get_energy_score(const EP_History& block) {
    platform::log(kInfo, "ovra_ep_engergy_score_get_state\n");  // pinned text
    return block.energy_score;
}

}  // namespace ovra::history
