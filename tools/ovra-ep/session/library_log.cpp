#include "session/library_log.h"

#include <android/log.h>

#include <cerrno>
#include <cstring>

#include "errors.h"

namespace ovra::tool {

namespace {

std::FILE* g_file = nullptr;  // the live LibraryLog's file, if any

void write_line(const struct __android_logger_data* data, const char* message) {
    if (g_file != nullptr) std::fprintf(g_file, "%d %s %s", data->priority, data->tag ? data->tag : "", message);
}

}  // namespace

LibraryLog::LibraryLog(const std::string& path) {
    if (!path.empty()) {
        file_ = std::fopen(path.c_str(), "w");
        if (file_ == nullptr) throw InputError(path + ": cannot be written (" + std::strerror(errno) + ")");
    }
    g_file = file_;
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
    __android_log_set_logger(&write_line);
}

LibraryLog::~LibraryLog() {
    if (g_file == file_) g_file = nullptr;
    if (file_ != nullptr) std::fclose(file_);
}

}  // namespace ovra::tool
