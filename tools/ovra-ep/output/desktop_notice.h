// Desktop notifications through libnotify, where the session has a
// notification service (none is no error). Each is shown from a child
// process, so a slow or absent service never holds up the metering; the host
// reaps the children that have ended, so none lingers as a zombie. A notice
// that offers actions keeps its child for as long as it offers them, and the
// child hands the person's choice back through a pipe.
#pragma once

#include <string>
#include <vector>

namespace ovra::tool {

void show_desktop_notice(const std::string& summary, const std::string& body);

struct NoticeAction {
    std::string key;    // handed back when chosen
    std::string label;  // what the person sees
};

// Shows a notice offering `actions` for `seconds` at most (then it is closed).
// Its number, for the answer; -1 when no child could be started.
int ask_desktop_notice(const std::string& summary, const std::string& body, const std::vector<NoticeAction>& actions,
                       int seconds);

// What a notice that asked has come to: an action's key, or empty when it
// was closed, timed out or could not be shown.
struct NoticeAnswer {
    int notice;
    std::string key;
};

// The notices that asked and have since been answered or closed; each once.
std::vector<NoticeAnswer> desktop_answers();

// Collects every notice's child that has ended; a host calls it as it goes.
void reap_desktop_notices();

// Closes the notices that still offer actions, and waits for their children.
void end_desktop_notices();

}  // namespace ovra::tool
