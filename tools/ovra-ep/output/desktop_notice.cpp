#include "output/desktop_notice.h"

#include <fcntl.h>
#include <libnotify/notify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace ovra::tool {

namespace {
std::vector<pid_t> g_children;  // the notices' children not yet reaped
}  // namespace

void reap_desktop_notices() {
    std::erase_if(g_children, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
}

void show_desktop_notice(const std::string& summary, const std::string& body) {
    reap_desktop_notices();
    const pid_t pid = ::fork();
    if (pid > 0) g_children.push_back(pid);
    if (pid != 0) return;
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, STDERR_FILENO);
    if (notify_init("ovra-ep")) {
        NotifyNotification* n = notify_notification_new(summary.c_str(), body.c_str(), "dialog-warning");
        notify_notification_set_urgency(n, NOTIFY_URGENCY_NORMAL);
        notify_notification_show(n, nullptr);
    }
    ::_exit(0);
}

}  // namespace ovra::tool
