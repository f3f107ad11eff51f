// The host interface's functions over the process's library state.
#include "host/ovra_ep_internal.h"

#include <cstring>
#include <type_traits>

#include "api.h"
#include "history/history.h"

namespace ovra::host {

void observe_windows(WindowCallback callback, void* context) {
    api::meter().observer = callback != nullptr ? meter::WindowObserver{callback, context} : meter::WindowObserver{};
}

void start_afresh() {
    const meter::WindowObserver kept = api::meter().observer;
    api::meter() = meter::MeterState{};
    api::meter().observer = kept;
    api::history() = history::HistoryState{};
}

static_assert(std::is_trivially_copyable_v<history::HistoryState>);
static_assert(sizeof(history::HistoryState) <= sizeof(DayEvaluation::state));
static_assert(alignof(history::HistoryState) <= alignof(DayEvaluation));

void update_day(DayEvaluation& evaluation, float score, const EP_DateTime& now, EP_History& block) {
    history::HistoryState state;
    std::memcpy(&state, evaluation.state, sizeof state);
    const EP_DateTime when = now;  // the host's record may lie inside the block
    history::update(state, api::meter(), score, when, block);
    std::memcpy(evaluation.state, &state, sizeof state);
}

std::string check_block(const EP_History& block) { return history::check_block(block); }

}  // namespace ovra::host
