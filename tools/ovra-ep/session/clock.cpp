// The system's side of the wall clock: its seconds and the zone's standard offset.
#include "session/clock.h"

#include <time.h>

namespace ovra::tool {

double system_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

int64_t local_standard_offset() {
    tzset();
    return -static_cast<int64_t>(timezone);  // `timezone`: seconds west of UTC, standard time
}

}  // namespace ovra::tool
