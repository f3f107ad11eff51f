// The one progress bar: a line on standard error, redrawn at most ten times a
// second, cleared before anything else is said and at the end.
#pragma once

#include <chrono>
#include <string>

namespace ovra::tool {

class ProgressBar {
public:
    explicit ProgressBar(bool enabled) : enabled_(enabled) {}
    ~ProgressBar() { clear(); }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // Draws `fraction` (0..1) of the bar and `text` after it.
    void show(double fraction, const std::string& text);
    // Removes the line, so the next message starts on a clean one.
    void clear();

private:
    bool enabled_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace ovra::tool
