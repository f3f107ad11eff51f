#include "day/day_request.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "day/day_lock.h"
#include "errors.h"

namespace ovra::tool {

namespace {

using namespace std::chrono_literals;

// What a request's file says, one line: "request PID CHANGE", then
// "answer PID TEXT" once carried out, or "withdrawn PID" once taken back.
struct Note {
    std::string state;
    pid_t sender = 0;
    std::string rest;
};

constexpr std::array<DayChange, 3> kChanges = {DayChange::pause, DayChange::resume, DayChange::reset};

std::optional<Note> read_note(int fd) {
    char text[1024] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return std::nullopt;
    std::string line(text, static_cast<std::size_t>(n));
    if (line.back() != '\n') return std::nullopt;
    line.pop_back();
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) return std::nullopt;
    Note note;
    note.state = line.substr(0, space);
    char* end = nullptr;
    const long pid = std::strtol(line.c_str() + space + 1, &end, 10);
    if (pid <= 0 || (*end != ' ' && *end != '\0')) return std::nullopt;
    note.sender = static_cast<pid_t>(pid);
    if (*end == ' ') note.rest = end + 1;
    return note;
}

bool write_note(int fd, const std::string& state, pid_t sender, const std::string& rest) {
    std::string text = state + " " + std::to_string(sender) + (rest.empty() ? "" : " " + rest);
    for (char& c : text) {
        if (c == '\n') c = ' ';
    }
    text += '\n';
    return ::ftruncate(fd, 0) == 0 && ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Whether `name` is still the file open as `fd`.
bool still_named(int fd, const std::string& name) {
    struct stat held{}, named{};
    return ::fstat(fd, &held) == 0 && ::stat(name.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// A request's file, written complete: unnamed where the file system allows
// (`temp` stays empty), else under a temporary name.
int write_request(const std::string& target, const std::string& change, std::string& temp) {
    int fd = ::open(directory_of(target).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        temp = request_path(target) + ".XXXXXX";
        fd = ::mkstemp(temp.data());
        if (fd < 0) {
            temp.clear();
            return -1;
        }
    }
    if (!write_note(fd, "request", ::getpid(), change)) {
        ::close(fd);
        if (!temp.empty()) ::unlink(temp.c_str());
        temp.clear();
        return -1;
    }
    return fd;
}

// Names the request's file as the request, unless one is there already.
bool name_request(int fd, const std::string& temp, const std::string& name) {
    if (temp.empty()) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    }
    return ::link(temp.c_str(), name.c_str()) == 0;
}

}  // namespace

const char* change_name(DayChange change) {
    switch (change) {
        case DayChange::pause: return "pause";
        case DayChange::resume: return "resume";
        case DayChange::reset: return "reset";
    }
    return "?";
}

std::optional<DayRequest> DayRequest::leave(const std::string& target, DayChange change,
                                            std::chrono::steady_clock::time_point deadline) {
    const std::string name = request_path(target);
    std::string temp;
    const int fd = write_request(target, change_name(change), temp);
    if (fd < 0) throw InputError(target + ": a request to its keeper cannot be written: " + std::strerror(errno));
    for (;;) {
        if (name_request(fd, temp, name)) break;
        const int error = errno;
        if (error != EEXIST || std::chrono::steady_clock::now() >= deadline) {
            if (!temp.empty()) ::unlink(temp.c_str());
            ::close(fd);
            if (error == EEXIST) return std::nullopt;
            throw InputError(name + ": the request to the day's keeper cannot be made: " + std::strerror(error));
        }
        std::this_thread::sleep_for(20ms);  // another request is being answered
    }
    if (!temp.empty()) ::unlink(temp.c_str());
    return DayRequest(name, fd);
}

std::optional<std::string> DayRequest::answer() {
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) return std::nullopt;
    const auto note = read_note(fd_);
    ::flock(fd_, LOCK_UN);
    if (!note || note->state != "answer") return std::nullopt;
    return note->rest;
}

DayRequest::Withdrawal DayRequest::withdraw() {
    const auto give_up = std::chrono::steady_clock::now() + 500ms;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (std::chrono::steady_clock::now() >= give_up) return Withdrawal::busy;
        std::this_thread::sleep_for(10ms);
    }
    const auto note = read_note(fd_);
    if (note && note->state == "answer") {
        ::flock(fd_, LOCK_UN);
        return Withdrawal::answered;
    }
    write_note(fd_, "withdrawn", ::getpid(), "");
    if (still_named(fd_, name_)) ::unlink(name_.c_str());
    ::flock(fd_, LOCK_UN);
    return Withdrawal::withdrawn;
}

DayRequest::DayRequest(DayRequest&& other) noexcept : name_(std::move(other.name_)), fd_(other.fd_) {
    other.fd_ = -1;
}

DayRequest::~DayRequest() {
    if (fd_ < 0) return;
    if (still_named(fd_, name_)) ::unlink(name_.c_str());
    ::close(fd_);
}

void ReceivedRequest::answer(const std::string& text) {
    if (fd_ < 0) return;
    write_note(fd_, "answer", sender_, text);
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}

ReceivedRequest::ReceivedRequest(ReceivedRequest&& other) noexcept
    : fd_(other.fd_), change_(other.change_), sender_(other.sender_) {
    other.fd_ = -1;
}

ReceivedRequest::~ReceivedRequest() {
    if (fd_ >= 0) ::close(fd_);  // unanswered: the sender's wait ends it
}

std::optional<ReceivedRequest> next_request(const std::string& target) {
    const std::string name = request_path(target);
    const int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {  // its sender is reading it: the next look
        ::close(fd);
        return std::nullopt;
    }
    const auto note = read_note(fd);
    if (note && alive(note->sender)) {
        if (note->state == "request") {
            for (DayChange c : kChanges) {
                if (note->rest == change_name(c)) return ReceivedRequest(fd, c, note->sender);
            }
        } else if (note->state == "answer" || note->state == "withdrawn") {
            ::close(fd);  // the sender's to remove
            return std::nullopt;
        }
    }
    // Left by a sender that has gone, or no request at all.
    if (still_named(fd, name)) ::unlink(name.c_str());
    ::close(fd);
    return std::nullopt;
}

}  // namespace ovra::tool
