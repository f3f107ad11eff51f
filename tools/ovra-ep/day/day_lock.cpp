#include "day/day_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "errors.h"

namespace ovra::tool {

namespace {

constexpr int kSymlinkHops = 40;  // as the kernel's own limit

std::string directory_part(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The keeper's name as its lock file holds it: "PID ROLE".
DayKeeper read_keeper(int fd) {
    char text[256] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    DayKeeper k;
    if (n <= 0) return k;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    if (end == text || *end != ' ' || pid <= 0) return k;
    std::string role(end + 1, static_cast<std::size_t>(text + n - (end + 1)));
    if (!role.empty() && role.back() == '\n') role.pop_back();
    k.pid = static_cast<pid_t>(pid);
    k.role = role;
    return k;
}

bool write_keeper(int fd, const std::string& role) {
    const std::string text = std::to_string(::getpid()) + " " + role + "\n";
    return ::ftruncate(fd, 0) == 0 &&
           ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

}  // namespace

std::string real_target(const std::string& path) {
    std::string p = path;
    for (int hop = 0; hop < kSymlinkHops; ++hop) {
        struct stat st{};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t n = ::readlink(p.c_str(), link.data(), link.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= link.size()) return p;
        link.resize(static_cast<std::size_t>(n));
        p = link.front() == '/' ? link : directory_part(p) + link;
    }
    return p;  // a loop of links: opening the file says so
}

std::string lock_path(const std::string& target) { return target + ".lock"; }
std::string request_path(const std::string& target) { return target + ".request"; }

std::variant<DayLock, DayKeeper> DayLock::take(const std::string& path, const std::string& role) {
    using namespace std::chrono_literals;
    const std::string target = real_target(path);
    const std::string name = lock_path(target);
    const auto give_up = std::chrono::steady_clock::now() + 500ms;
    for (;;) {
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            throw InputError(path + ": the day's lock " + name + " cannot be made: " + std::strerror(errno));
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            const DayKeeper keeper = read_keeper(fd);
            ::close(fd);
            if (error != EWOULDBLOCK) {
                throw InputError(path + ": the day's lock " + name + " cannot be taken: " + std::strerror(error));
            }
            // A keeper that has only just made the file writes its name next.
            if (keeper.pid != 0 || std::chrono::steady_clock::now() >= give_up) return keeper;
            std::this_thread::sleep_for(10ms);
            continue;
        }
        // The file may have been removed by a keeper that ended while this one
        // waited for it: then the lock is on a file nobody else will open.
        struct stat held{}, named{};
        if (::fstat(fd, &held) == 0 && ::stat(name.c_str(), &named) == 0 && same_file(held, named)) {
            if (!write_keeper(fd, role)) {
                const int error = errno;
                ::unlink(name.c_str());
                ::close(fd);
                throw InputError(path + ": the day's lock " + name + " cannot be written: " + std::strerror(error));
            }
            return DayLock(target, fd);
        }
        ::close(fd);
    }
}

DayLock::DayLock(DayLock&& other) noexcept : target_(std::move(other.target_)), fd_(other.fd_) { other.fd_ = -1; }

DayLock& DayLock::operator=(DayLock&& other) noexcept {
    if (this != &other) {
        release();
        target_ = std::move(other.target_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

DayLock::~DayLock() { release(); }

// The side file goes while the lock is still held, so whoever opened it
// meanwhile finds, once it has the lock, that it is no longer the named one.
void DayLock::release() {
    if (fd_ < 0) return;
    const std::string name = lock_path(target_);
    struct stat held{}, named{};
    if (::fstat(fd_, &held) == 0 && ::stat(name.c_str(), &named) == 0 && same_file(held, named)) {
        ::unlink(name.c_str());
    }
    ::close(fd_);
    fd_ = -1;
}

}  // namespace ovra::tool
