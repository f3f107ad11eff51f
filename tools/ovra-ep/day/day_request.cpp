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
#include "ovra_files/owner_lock.h"
#include "ovra_files/paths.h"
#include "ovra_files/whole_file.h"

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

using files::alive;
using files::still_named;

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
    // Written complete before it has the request's name.
    const auto unwritten = [&](int error) {
        return InputError(target + ": a request to its keeper cannot be written: " + std::strerror(error));
    };
    std::optional<files::NewFile> file;
    try {
        file.emplace(files::NewFile::beside(name));
    } catch (const files::FileError& e) {
        throw unwritten(e.error);
    }
    if (!write_note(file->fd(), "request", ::getpid(), change_name(change))) throw unwritten(errno);
    while (!file->link_as(name)) {
        const int error = errno;
        // Only a request in the making or waiting for its answer is taken
        // for another sender's: anything else in its place never goes.
        if (struct stat st{}; error == EEXIST && ::lstat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            throw InputError(name + ": is in the way of requests to the day's keeper (" +
                             (S_ISDIR(st.st_mode) ? "a directory" : "not a regular file") + "); remove it");
        }
        if (error == EEXIST && std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        if (error != EEXIST) {
            throw InputError(name + ": the request to the day's keeper cannot be made: " + std::strerror(error));
        }
        std::this_thread::sleep_for(20ms);  // another request is being answered
    }
    return DayRequest(name, file->release());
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
