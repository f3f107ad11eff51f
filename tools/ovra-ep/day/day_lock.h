// One writer per day: whoever keeps a day (a listener, a run of files, a
// change by `history`) holds an advisory flock on a side file beside the
// history's real target, TARGET.lock, for as long as it runs. The side file
// names its keeper (pid and what it runs), so anyone refused can say who.
#pragma once

#include <sys/types.h>

#include <string>
#include <variant>

namespace ovra::tool {

// The file a history path stands for: symlinks followed to their end, a
// dangling one's target too (where a save creates the file); else the path.
std::string real_target(const std::string& path);

// The process that keeps a day, as its lock file names it.
struct DayKeeper {
    pid_t pid = 0;     // 0: it had not written its name yet
    std::string role;  // "listen", "meter", "history pause", ...
};

class DayLock {
public:
    // Takes the lock of the day at `path` for `role` at once, or names the
    // process that holds it. Throws InputError when the side file cannot be
    // made (the history's directory is missing or not writable).
    static std::variant<DayLock, DayKeeper> take(const std::string& path, const std::string& role);

    DayLock(DayLock&& other) noexcept;
    DayLock& operator=(DayLock&& other) noexcept;
    DayLock(const DayLock&) = delete;
    DayLock& operator=(const DayLock&) = delete;
    // Removes the side file and releases the lock.
    ~DayLock();

    // The history file itself (the real target): where the keeper saves.
    const std::string& target() const { return target_; }

private:
    DayLock(std::string target, int fd) : target_(std::move(target)), fd_(fd) {}
    void release();

    std::string target_;
    int fd_ = -1;
};

// The side files beside a history's real target.
std::string lock_path(const std::string& target);
std::string request_path(const std::string& target);

}  // namespace ovra::tool
