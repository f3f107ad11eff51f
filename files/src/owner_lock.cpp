#include "ovra_files/owner_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "ovra_files/paths.h"

namespace ovra::files {

namespace {

using namespace std::chrono_literals;

constexpr auto kPoll = 10ms;
constexpr auto kNamelessWait = 500ms;  // a holder that has only just made the file writes its name next

// The holder as its side file names it: "PID ROLE" or "PID".
LockHolder read_holder(int fd) {
    char text[256] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    LockHolder h;
    if (n <= 0) return h;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    if (end == text || pid <= 0 || (*end != ' ' && *end != '\n' && *end != '\0')) return h;
    h.pid = static_cast<pid_t>(pid);
    if (*end == ' ') {
        std::string role(end + 1, static_cast<std::size_t>(text + n - (end + 1)));
        if (!role.empty() && role.back() == '\n') role.pop_back();
        h.role = role;
    }
    return h;
}

bool write_holder(int fd, const std::string& role) {
    const std::string text = std::to_string(::getpid()) + (role.empty() ? "" : " " + role) + "\n";
    return ::ftruncate(fd, 0) == 0 &&
           ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

}  // namespace

LockError::LockError(Stage s, int e) : std::runtime_error(std::strerror(e)), stage(s), error(e) {}

std::variant<OwnerLock, LockHolder> OwnerLock::take(const std::string& name, const std::string& role,
                                                    std::chrono::milliseconds wait) {
    const auto start = std::chrono::steady_clock::now();
    const auto give_up = start + wait, give_up_nameless = start + std::max<std::chrono::milliseconds>(wait, kNamelessWait);
    for (;;) {
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) throw LockError(LockError::make, errno);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            const LockHolder holder = read_holder(fd);
            ::close(fd);
            if (error == EINTR) continue;
            if (error != EWOULDBLOCK) throw LockError(LockError::take, error);
            const auto now = std::chrono::steady_clock::now();
            if (now >= (holder.pid != 0 ? give_up : give_up_nameless)) return holder;
            std::this_thread::sleep_for(kPoll);
            continue;
        }
        // The file may have been removed by a holder that ended while this
        // one waited for it: then the lock is on a file nobody else will open.
        if (still_named(fd, name)) {
            if (!write_holder(fd, role)) {
                const int error = errno;
                ::unlink(name.c_str());
                ::close(fd);
                throw LockError(LockError::write, error);
            }
            return OwnerLock(name, fd);
        }
        ::close(fd);
    }
}

OwnerLock::OwnerLock(OwnerLock&& other) noexcept : name_(std::move(other.name_)), fd_(other.fd_) { other.fd_ = -1; }

OwnerLock& OwnerLock::operator=(OwnerLock&& other) noexcept {
    if (this != &other) {
        release();
        name_ = std::move(other.name_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

OwnerLock::~OwnerLock() { release(); }

// The side file goes while the lock is still held, so whoever opened it
// meanwhile finds, once it has the lock, that it is no longer the named one.
void OwnerLock::release() {
    if (fd_ < 0) return;
    if (still_named(fd_, name_)) ::unlink(name_.c_str());
    ::close(fd_);
    fd_ = -1;
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace ovra::files
