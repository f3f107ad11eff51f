#include "library.h"

namespace ovra::python {

std::mutex& Library::mutex() {
    static std::mutex m;
    return m;
}

void Library::release_meter() {
    const std::lock_guard lock(mutex());
    meter_live_ = false;
}

const char* Library::busy_message() {
    return "a Meter is live in this process: the library has one meter per process and it is that Meter's until "
           "it is closed (Meter.close(), or a with block)";
}

}  // namespace ovra::python
