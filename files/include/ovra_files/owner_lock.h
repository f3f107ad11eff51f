// One owner at a time: an exclusive flock on a side file that names its
// holder ("PID ROLE"), so that anyone refused can say who holds it. The
// kernel lets go of the lock when the holder ends, however it ends; a holder
// that ends in order removes the side file while it still holds the lock, and
// a taker checks, once it has the lock, that the file it locked is still the
// named one.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <variant>

namespace ovra::files {

// Who holds a lock, as its side file names it.
struct LockHolder {
    pid_t pid = 0;     // 0: it had not written its name yet
    std::string role;  // what it runs; empty when it gave none
};

// The side file could not be made, locked or written: `stage` says which,
// `error` is errno's value; the message is errno's words.
class LockError : public std::runtime_error {
public:
    enum Stage { make, take, write };
    LockError(Stage stage, int error);
    Stage stage;
    int error;
};

class OwnerLock {
public:
    // Takes the lock on the side file `name` (made when missing) for `role`,
    // waiting up to `wait` for a holder to let go, and at least half a second
    // for one that has not written its name yet; else names the holder.
    // Throws LockError.
    static std::variant<OwnerLock, LockHolder> take(const std::string& name, const std::string& role,
                                                    std::chrono::milliseconds wait);

    OwnerLock(OwnerLock&& other) noexcept;
    OwnerLock& operator=(OwnerLock&& other) noexcept;
    OwnerLock(const OwnerLock&) = delete;
    OwnerLock& operator=(const OwnerLock&) = delete;
    // Removes the side file and lets go of the lock.
    ~OwnerLock();

    const std::string& name() const { return name_; }

private:
    OwnerLock(std::string name, int fd) : name_(std::move(name)), fd_(fd) {}
    void release();

    std::string name_;
    int fd_ = -1;
};

// Whether the process `pid` (> 0) is there, another user's included.
bool alive(pid_t pid);

}  // namespace ovra::files
