// The listener's desktop notices: every notice's words, in one place, and the
// child processes that show them (libnotify), as one object. Each notice is
// shown from a child, so a slow or absent notification service never holds
// up the metering (none is no error); the children that have ended are
// reaped as the listener goes, so none lingers as a zombie. A notice that
// offers actions keeps its child for as long as it offers them, and the
// child hands the person's choice back through a pipe.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "live/app_shares.h"
#include "live/volume_change.h"
#include "ovra_dose/warnings.h"

namespace ovra::tool {

// What a notice that asked has come to: an action's key ("lower", "undo"),
// or empty when it was closed, timed out or could not be shown.
struct NoticeAnswer {
    int notice;
    std::string key;
};

class Notices {
public:
    Notices() = default;
    // Ends the notices that still offer actions, as end() does.
    ~Notices();
    Notices(const Notices&) = delete;
    Notices& operator=(const Notices&) = delete;

    // The day's level rose to `level` (EP_LEVEL_*), at `percent` of a daily dose.
    void level_rose(int32_t level, int32_t percent);
    // A second louder than RS2 on `sink`.
    void loud_second(const std::string& sink, double dba, double limit_dba);
    // A damaged file (`what`: the day, the seven-day database) was moved to
    // `kept` and a new one started.
    void set_aside(const std::string& what, const std::string& kept);
    // The week's dose at a step, with nothing done about it; `top` is the
    // application that gave most of the week, named when known.
    void dose_step(const dose::DoseStepReached& step, const std::optional<TopApp>& top = std::nullopt);
    // The week's dose at a step, offering "Lower the volume" (key "lower")
    // for `seconds`. The notice's number, for its answer; -1 when no child
    // could be started.
    int dose_step_offering_to_lower(const dose::DoseStepReached& step, int seconds,
                                    const std::optional<TopApp>& top = std::nullopt);
    // A sink's volume lowered for `change` (a loud second, a dose step, the
    // person's asking); offering "Undo" (key "undo") for `seconds` when
    // `offer_undo`, else plain. The notice's number when it offers; -1 when
    // plain or when no child could be started.
    int lowered(const VolumeChange& change, bool offer_undo, int seconds);
    // A sink's cap held.
    void capped(const VolumeChange& change);

    // The notices that asked and have since been answered or closed; each once.
    std::vector<NoticeAnswer> answers();
    // Collects every child that has ended.
    void reap();
    // Closes the notices that still offer actions, and waits for their children.
    void end();

private:
    struct Asking {
        int notice;
        pid_t pid;
        int fd;  // the read end of the child's pipe
        std::string read;
    };
    struct Action {
        std::string key;    // handed back when chosen
        std::string label;  // what the person sees
    };

    void show(const std::string& summary, const std::string& body);
    int ask(const std::string& summary, const std::string& body, const std::vector<Action>& actions, int seconds);
    [[noreturn]] static void ask_in_child(pid_t listener, int fd, const std::string& summary, const std::string& body,
                                          const std::vector<Action>& actions, int seconds);

    std::vector<pid_t> children_;  // not yet reaped
    std::vector<Asking> asking_;   // offering actions, until answered or closed
    int next_notice_ = 0;
};

}  // namespace ovra::tool
