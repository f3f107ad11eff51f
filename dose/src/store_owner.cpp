// The owner lock of a dose database: flock on FILE-owner, the pid written in.
#include "store_owner.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace ovra::dose {

namespace {

constexpr auto kPoll = std::chrono::milliseconds(50);

std::string os_error(const std::string& what) { return what + ": " + std::strerror(errno); }

long read_pid(int fd) {
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    return pid > 0 ? pid : 0;
}

}  // namespace

DoseStore::Owner::Owner(const std::string& database, std::chrono::milliseconds wait) {
    const std::string lock = database + "-owner";
    fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) throw StoreError(os_error(lock + ": cannot open the owner lock of the dose database"));
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            const std::string message = os_error(lock + ": cannot lock");
            ::close(fd_);
            throw StoreError(message);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            const long pid = read_pid(fd_);
            ::close(fd_);
            throw StoreBusy(database + ": another listener" + (pid > 0 ? " (pid " + std::to_string(pid) + ")" : std::string()) +
                                " owns this dose database; only one can add to it at a time",
                            pid);
        }
        std::this_thread::sleep_for(kPoll);
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        const std::string message = os_error(lock + ": cannot write the owner's pid");
        ::close(fd_);
        throw StoreError(message);
    }
}

DoseStore::Owner::~Owner() {
    if (fd_ >= 0) ::close(fd_);  // the lock goes with the descriptor
}

}  // namespace ovra::dose
