// --log FILE: the file the library's own log lines go to, open for the run.
#pragma once

#include <cstdio>
#include <string>

#include "errors.h"

namespace ovra::tool {

class LibraryLog {
public:
    // Nothing to open for an empty path; throws InputError when it cannot be written.
    explicit LibraryLog(const std::string& path) {
        if (path.empty()) return;
        file_ = std::fopen(path.c_str(), "w");
        if (file_ == nullptr) throw InputError(path + ": cannot be written");
    }
    ~LibraryLog() {
        if (file_ != nullptr) std::fclose(file_);
    }
    LibraryLog(const LibraryLog&) = delete;
    LibraryLog& operator=(const LibraryLog&) = delete;

    std::FILE* file() const { return file_; }

private:
    std::FILE* file_ = nullptr;
};

}  // namespace ovra::tool
