// File descriptors: one owned and closed once, whole reads and writes that
// go on after a signal or a short count, and errno's words beside a message.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ovra::files {

// An open descriptor, closed when it goes; -1 holds none.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    // Gives the descriptor up to the caller, who closes it.
    int release();
    // Closes it now; false (errno set) when close says the data may be lost.
    bool reset();

private:
    int fd_;
};

// Writes all of `data` (a write cut short by a signal goes on); false with
// errno set when the file takes no more.
bool write_all(int fd, std::string_view data);

// Reads exactly `size` bytes into `into`; false at an error (errno set) or
// when the file ends first.
bool read_all(int fd, char* into, std::size_t size);

// "WHAT: " and errno's words, for a message about what just failed.
std::string os_error(const std::string& what);

}  // namespace ovra::files
