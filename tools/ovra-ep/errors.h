// The tool's one kind of failure that is the user's to fix: bad input. It
// carries the message shown; main turns it into exit code 2.
#pragma once

#include <stdexcept>
#include <string>

namespace ovra::tool {

struct InputError : std::runtime_error {
    explicit InputError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace ovra::tool
