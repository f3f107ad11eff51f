// The tool's one kind of failure that is the user's to fix: bad input. It
// carries the message shown; main turns it into exit code 2. Any other
// exception is a failure of the program's own (exit 1).
#pragma once

#include <stdexcept>
#include <string>

namespace ovra::tool {

struct InputError : std::runtime_error {
    explicit InputError(const std::string& message) : std::runtime_error(message) {}
};

// Runs a parser of a value, naming the option it came from in its message:
// the parsers know values, the commands know their options.
template <class Parse>
auto for_option(const char* option, Parse&& parse) -> decltype(parse()) {
    try {
        return parse();
    } catch (const InputError& e) {
        throw InputError(std::string(option) + ": " + e.what());
    }
}

}  // namespace ovra::tool
