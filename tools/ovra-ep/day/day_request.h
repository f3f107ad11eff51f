// A change asked of the process that keeps a day (pause, resume, reset), made
// by that process itself so that its next save does not undo it. The request
// is a small file beside the history's target, TARGET.request, one at a time:
// written complete before it gets its name; the keeper looks for it every
// time round its loop, carries it out and writes its answer into the same
// file; the sender reads the answer there and removes the file. Each side
// reads and writes it under a short flock of its own, so a request taken back
// is never carried out, and one carried out is never taken back.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

namespace ovra::tool {

enum class DayChange { pause, resume, reset };

const char* change_name(DayChange change);  // "pause", "resume", "reset"

// The sender's side.
class DayRequest {
public:
    // Leaves the request beside `target` as soon as no other is pending, and
    // gives up at `deadline`. Throws InputError when the file cannot be made.
    static std::optional<DayRequest> leave(const std::string& target, DayChange change,
                                           std::chrono::steady_clock::time_point deadline);

    // The keeper's answer, once it has given one.
    std::optional<std::string> answer();

    enum class Withdrawal { withdrawn, answered, busy };
    // Takes the request back unless it has been answered (the answer is then
    // there to read), or the keeper is carrying it out right now (busy).
    Withdrawal withdraw();

    DayRequest(DayRequest&& other) noexcept;
    DayRequest(const DayRequest&) = delete;
    DayRequest& operator=(const DayRequest&) = delete;
    DayRequest& operator=(DayRequest&&) = delete;
    // Removes the request's file, answered or taken back.
    ~DayRequest();

private:
    DayRequest(std::string name, int fd) : name_(std::move(name)), fd_(fd) {}

    std::string name_;
    int fd_ = -1;
};

// The keeper's side: a request taken to be carried out, held until answered.
class ReceivedRequest {
public:
    DayChange change() const { return change_; }
    pid_t sender() const { return sender_; }
    // Tells the sender what was done; the request is then the sender's again.
    void answer(const std::string& text);

    ReceivedRequest(ReceivedRequest&& other) noexcept;
    ReceivedRequest(const ReceivedRequest&) = delete;
    ReceivedRequest& operator=(const ReceivedRequest&) = delete;
    ReceivedRequest& operator=(ReceivedRequest&&) = delete;
    ~ReceivedRequest();

private:
    friend std::optional<ReceivedRequest> next_request(const std::string& target);
    ReceivedRequest(int fd, DayChange change, pid_t sender) : fd_(fd), change_(change), sender_(sender) {}

    int fd_ = -1;
    DayChange change_;
    pid_t sender_;
};

// The request waiting beside `target`, if one is and its sender still waits
// for it; a request whose sender has gone is removed.
std::optional<ReceivedRequest> next_request(const std::string& target);

}  // namespace ovra::tool
