// One writer per day: whoever keeps a day (a listener, a run of files, a
// change by `history`) holds the owner lock of a side file beside the
// history's real target, TARGET.lock, for as long as it runs. The side file
// names its keeper (pid and what it runs), so anyone refused can say who:
// every command that writes a day takes it here, and is refused in one
// message that names the keeper and what to do.
#pragma once

#include <sys/types.h>

#include <string>
#include <variant>

#include "ovra_files/owner_lock.h"

namespace ovra::tool {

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

    // The history file itself (its symlinks followed): where the keeper saves.
    const std::string& target() const { return target_; }

private:
    DayLock(std::string target, files::OwnerLock lock) : target_(std::move(target)), lock_(std::move(lock)) {}

    std::string target_;
    files::OwnerLock lock_;  // removes the side file as it goes
};

// How a keeper is named to people: "ovra-ep listen (pid 4242)".
std::string keeper_text(const DayKeeper& keeper);

// The lock of the day at `path` for `role`, or the process that keeps it. A
// keeper that holds a day only for a moment (a `history` change, or one that
// has not written its name yet) is waited for, up to two seconds.
std::variant<DayLock, DayKeeper> take_day(const std::string& path, const std::string& role);

// The lock, or InputError: the day is kept by another process (named, with
// what to do about it).
DayLock keep_day(const std::string& path, const std::string& role);

// The message that refuses `role` the day at `path`, which `keeper` keeps.
std::string kept_message(const std::string& path, const DayKeeper& keeper, const std::string& role);

// The side files beside a history's real target.
std::string lock_path(const std::string& target);
std::string request_path(const std::string& target);

}  // namespace ovra::tool
