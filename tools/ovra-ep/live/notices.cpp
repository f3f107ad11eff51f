#include "live/notices.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <libnotify/notify.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "day/day.h"
#include "live/volume_report.h"
#include "output/live_report.h"

namespace ovra::tool {

namespace {

constexpr int kAnswerFd = 3;  // in a child that asks: the pipe's write end

// In a notice's child: ended by SIGTERM and with the listener (not by the
// listener's own handlers), holding none of the listener's files (its day's
// lock, the server's socket, its output) but the answer's pipe, if any.
void become_notice_child(pid_t listener, int answer_fd) {
    struct sigaction plain{};
    plain.sa_handler = SIG_DFL;
    ::sigaction(SIGTERM, &plain, nullptr);
    ::sigaction(SIGINT, &plain, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != listener) ::_exit(0);  // it ended before the line above
    if (answer_fd >= 0 && answer_fd != kAnswerFd) {
        ::dup2(answer_fd, kAnswerFd);
        ::close(answer_fd);
    }
    const int first_closed = answer_fd >= 0 ? kAnswerFd + 1 : STDERR_FILENO + 1;
    if (::close_range(static_cast<unsigned>(first_closed), ~0U, 0) != 0) {
        for (int fd = first_closed; fd < 1024; ++fd) ::close(fd);
    }
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(null, fd);
        if (null > STDERR_FILENO) ::close(null);  // never the pipe: that fd is taken
    }
}

// A notice as every one is made: the program's name, its urgency and icon.
// None where libnotify cannot start.
NotifyNotification* new_notice(const std::string& summary, const std::string& body) {
    if (!notify_init("ovra-ep")) return nullptr;
    NotifyNotification* n = notify_notification_new(summary.c_str(), body.c_str(), "dialog-warning");
    notify_notification_set_urgency(n, NOTIFY_URGENCY_NORMAL);
    return n;
}

// The child's side of a notice that asks: the service's answer written to `fd`.
struct ChildLoop {
    GMainLoop* loop;
    int fd;
    NotifyNotification* notice;
};

void on_action(NotifyNotification*, char* action, gpointer data) {
    auto* c = static_cast<ChildLoop*>(data);
    const std::string line = std::string(action) + "\n";
    [[maybe_unused]] const ssize_t n = ::write(c->fd, line.data(), line.size());
    g_main_loop_quit(c->loop);
}

void on_closed(NotifyNotification*, gpointer data) { g_main_loop_quit(static_cast<ChildLoop*>(data)->loop); }

gboolean on_end(gpointer data) {
    auto* c = static_cast<ChildLoop*>(data);
    if (c->notice != nullptr) notify_notification_close(c->notice, nullptr);
    g_main_loop_quit(c->loop);
    return G_SOURCE_REMOVE;
}

}  // namespace

void Notices::ask_in_child(pid_t listener, int fd, const std::string& summary, const std::string& body,
                           const std::vector<Action>& actions, int seconds) {
    become_notice_child(listener, fd);
    // Until the notice is up, SIGTERM ends the child as it is; from then on
    // it closes the notice first.
    NotifyNotification* n = new_notice(summary, body);
    if (n == nullptr) ::_exit(0);
    notify_notification_set_timeout(n, seconds * 1000);
    ChildLoop c{g_main_loop_new(nullptr, FALSE), kAnswerFd, nullptr};
    for (const Action& a : actions) {
        notify_notification_add_action(n, a.key.c_str(), a.label.c_str(), &on_action, &c, nullptr);
    }
    g_signal_connect(n, "closed", G_CALLBACK(&on_closed), &c);
    if (!notify_notification_show(n, nullptr)) ::_exit(0);
    c.notice = n;
    g_timeout_add_seconds(static_cast<guint>(seconds), &on_end, &c);
    g_unix_signal_add(SIGTERM, &on_end, &c);
    g_main_loop_run(c.loop);
    ::_exit(0);
}

void Notices::reap() {
    std::erase_if(children_, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
}

void Notices::show(const std::string& summary, const std::string& body) {
    reap();
    const pid_t listener = ::getpid();
    const pid_t pid = ::fork();
    if (pid > 0) children_.push_back(pid);
    if (pid != 0) return;
    become_notice_child(listener, -1);
    if (NotifyNotification* n = new_notice(summary, body)) notify_notification_show(n, nullptr);
    ::_exit(0);
}

int Notices::ask(const std::string& summary, const std::string& body, const std::vector<Action>& actions,
                 int seconds) {
    reap();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    const pid_t listener = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) ask_in_child(listener, fds[1], summary, body, actions, seconds);
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return -1;
    }
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    // Reaped once its pipe is closed (desktop_answers), not before, so that
    // no other process can have its id when end() signals it.
    const int notice = next_notice_++;
    asking_.push_back({notice, pid, fds[0], {}});
    return notice;
}

std::vector<NoticeAnswer> Notices::answers() {
    std::vector<NoticeAnswer> answers;
    std::erase_if(asking_, [&](Asking& a) {
        char bytes[256];
        for (;;) {
            const ssize_t n = ::read(a.fd, bytes, sizeof bytes);
            if (n > 0) {
                a.read.append(bytes, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                const auto end = a.read.find('\n');
                if (end == std::string::npos) return false;  // nothing yet
                answers.push_back({a.notice, a.read.substr(0, end)});
            } else {
                // The child is gone: its answer, if it gave one before it went.
                const auto end = a.read.find('\n');
                answers.push_back({a.notice, end == std::string::npos ? std::string() : a.read.substr(0, end)});
            }
            ::close(a.fd);
            children_.push_back(a.pid);  // ending, or ended: reaped with the others
            return true;
        }
    });
    reap();
    return answers;
}

Notices::~Notices() { end(); }

void Notices::end() {
    for (const Asking& a : asking_) {
        ::kill(a.pid, SIGTERM);
        ::close(a.fd);
    }
    // Each child closes its notice and ends; one that the service holds up
    // for more than a second is killed.
    for (const Asking& a : asking_) {
        bool ended = false;
        for (int i = 0; i < 100 && !ended; ++i) {
            ended = ::waitpid(a.pid, nullptr, WNOHANG) != 0;
            if (!ended) ::usleep(10000);
        }
        if (!ended) {
            ::kill(a.pid, SIGKILL);
            ::waitpid(a.pid, nullptr, 0);
        }
    }
    asking_.clear();
    reap();
}

// ---- The words ---------------------------------------------------------------

namespace {

// A loud second, as every notice of one says it.
std::string loud_words(const std::string& sink, double dba, double limit_dba) {
    char text[200];
    std::snprintf(text, sizeof text, "%s played a second at %s dBA, louder than the limit of %s dBA.", sink.c_str(),
                  above_text(dba, limit_dba).c_str(), limit_text(limit_dba).c_str());
    return text;
}

std::string dose_summary(int32_t step_percent) {
    return "Sound dose: " + std::to_string(step_percent) + "% of the week";
}

std::string dose_words(int32_t step_percent) {
    return "The last seven days of listening have reached " + std::to_string(step_percent) +
           "% of the weekly sound dose (as 80 dBA for 40 hours).";
}

// " Mostly Firefox, 72 %." for the application that gave most of it; nothing
// when none is known.
std::string mostly_words(const std::optional<TopApp>& top) {
    if (!top || top->app.empty()) return "";
    char percent[16];
    std::snprintf(percent, sizeof percent, "%.0f %%", 100.0 * top->share);
    return " Mostly " + top->app + ", " + percent + ".";
}

std::string lowered_words(const VolumeChange& c) {
    return "The volume of " + c.sink + " was lowered from " + volume_percent(c.from) + " to " + volume_percent(c.to) +
           ".";
}

}  // namespace

void Notices::level_rose(int32_t level, int32_t day_percent) {
    show("Sound dose: level " + std::string(level_name(level)),
         "Today's listening has reached " + std::to_string(day_percent) + "% of a daily dose.");
}

void Notices::loud_second(const std::string& sink, double dba, double limit_dba) {
    show("Sound dose: very loud", loud_words(sink, dba, limit_dba));
}

void Notices::set_aside(const std::string& what, const std::string& kept) {
    show("Sound dose: " + what + " was damaged", "It is kept as " + kept + "; metering goes on in a new one.");
}

void Notices::dose_step(const dose::DoseStepReached& step, const std::optional<TopApp>& top) {
    show(dose_summary(100 * step.step), dose_words(100 * step.step) + mostly_words(top));
}

int Notices::dose_step_offering_to_lower(const dose::DoseStepReached& step, int seconds,
                                         const std::optional<TopApp>& top) {
    return ask(dose_summary(100 * step.step), dose_words(100 * step.step) + mostly_words(top),
               {{"lower", "Lower the volume"}}, seconds);
}

int Notices::lowered(const VolumeChange& c, bool offer_undo, int seconds) {
    std::string summary = "Sound dose: volume lowered";
    std::string body = lowered_words(c);
    if (c.why == VolumeReason::loud) {
        body = loud_words(c.sink, c.level_dba, c.limit_dba) + " " + body;
    } else if (c.why == VolumeReason::dose) {
        summary = dose_summary(c.step_percent);
        body = dose_words(c.step_percent) + " " + body;
    }
    if (offer_undo) {
        const int notice =
            ask(summary, body + " Undo puts it back, and lowers nothing for an hour.", {{"undo", "Undo"}}, seconds);
        if (notice >= 0) return notice;
    }
    show(summary, body);
    return -1;
}

void Notices::capped(const VolumeChange& c) {
    show("Sound dose: volume capped", c.sink + " was set to " + volume_percent(c.from) + ", above its cap of " +
                                          std::to_string(c.max_percent) + "%; it is back at " +
                                          volume_percent(c.to) + ".");
}

}  // namespace ovra::tool
