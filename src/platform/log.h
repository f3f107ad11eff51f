// The one road to the platform log: every line the library writes goes through
// here with its priority, under the library's tag. A call marked "pinned text"
// writes a line that hosts and the golden trace know as it stands, spelling,
// spacing and priority included ("engergy", the space before a newline, the
// reset at error priority): it is kept exactly so, never corrected.
#pragma once

namespace ovra::platform {

inline constexpr const char* kLogTag = "jni_Ovra_EP_ver216c_150619";

// Android log priorities the library writes at.
enum LogPriority : int { kDebug = 3, kInfo = 4, kError = 6 };

void log(LogPriority priority, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace ovra::platform
