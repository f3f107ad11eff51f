// The process's local zone for the length of a scope, as TZ names it: the
// program reads the zone through the C library, so a test sets it there.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

namespace tool_test {

class LocalZone {
public:
    explicit LocalZone(const std::string& zone) {
        if (const char* old = ::getenv("TZ")) old_ = old;
        ::setenv("TZ", zone.c_str(), 1);
        ::tzset();
    }
    ~LocalZone() {
        if (old_) {
            ::setenv("TZ", old_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

private:
    std::optional<std::string> old_;
};

}  // namespace tool_test
