// Where the library's own log lines go, in one place: to the --log file of
// the run, or nowhere. While a LibraryLog lives, every line the library writes
// goes to its file (none when it has no path); after it, nowhere.
#pragma once

#include <cstdio>
#include <string>

namespace ovra::tool {

class LibraryLog {
public:
    // Nothing to open for an empty path; throws InputError, with the system's
    // reason, when the file cannot be written.
    explicit LibraryLog(const std::string& path = {});
    ~LibraryLog();
    LibraryLog(const LibraryLog&) = delete;
    LibraryLog& operator=(const LibraryLog&) = delete;

private:
    std::FILE* file_ = nullptr;
};

}  // namespace ovra::tool
