// Captures the library's log lines through the platform logger, and puts the
// process-wide meter and history state back to its values at load.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct LogLine {
    int priority;
    std::string tag;
    std::string text;
    bool operator==(const LogLine&) const = default;
};

std::ostream& operator<<(std::ostream& os, const LogLine& line);

// Every line logged since the last clear.
std::vector<LogLine>& captured_lines();
// The texts only, in order.
std::vector<std::string> captured_texts();

// Base fixture: installs the capturing logger, clears the lines and restores
// the library's module state to its values at load.
class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};
