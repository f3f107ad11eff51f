// Desktop notifications through libnotify, where the session has a
// notification service (none is no error). Each is shown from a child
// process, so a slow or absent service never holds up the metering; the host
// reaps the children that have ended, so none lingers as a zombie.
#pragma once

#include <string>

namespace ovra::tool {

void show_desktop_notice(const std::string& summary, const std::string& body);

// Collects every notice's child that has ended; a host calls it as it goes.
void reap_desktop_notices();

}  // namespace ovra::tool
