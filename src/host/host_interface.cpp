// The host interface's functions over the process's library state.
#include "host/ovra_ep_internal.h"

#include "api.h"
#include "history/history.h"

namespace ovra::host {

void observe_windows(WindowCallback callback, void* context) {
    api::meter().observer = callback != nullptr ? meter::WindowObserver{callback, context} : meter::WindowObserver{};
}

std::string check_block(const EP_History& block) { return history::check_block(block); }

}  // namespace ovra::host
