// Desktop notifications through libnotify, where the session has a
// notification service (none is no error). Each is shown from a child
// process, so a slow or absent service never holds up the metering.
#pragma once

#include <string>

namespace ovra::tool {

void show_desktop_notice(const std::string& summary, const std::string& body);

}  // namespace ovra::tool
