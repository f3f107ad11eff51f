// Thin shim over the Android log API (the NDK's liblog on a device, Debian's
// android-liblog elsewhere).
#include "platform/log.h"

#include <android/log.h>

#include <cstdarg>

namespace ovra::platform {

void log(LogPriority priority, const char* format, ...) {
    va_list args;
    va_start(args, format);
    __android_log_vprint(priority, kLogTag, format, args);
    va_end(args);
}

}  // namespace ovra::platform
