#include "ovra_files/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "ovra_files/paths.h"

namespace ovra::files {

namespace {

[[noreturn]] void fail(const std::string& what) {
    const int error = errno;
    throw FileError(os_error(what), error);
}

}  // namespace

NewFile NewFile::beside(const std::string& target, bool unnamed) {
    const std::string dir = directory_of(target);
    if (unnamed) {
        Fd fd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        if (fd.open()) return NewFile(std::move(fd), {}, target);
    }
    std::string temp = target + ".tmp.XXXXXX";
    Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd.open()) fail(target + ": cannot write in " + dir);
    return NewFile(std::move(fd), std::move(temp), target);
}

NewFile::NewFile(NewFile&& other) noexcept
    : fd_(std::move(other.fd_)), temp_(std::exchange(other.temp_, {})), target_(std::move(other.target_)) {}

NewFile::~NewFile() {
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

int NewFile::release() {
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    return fd_.release();
}

void NewFile::write(std::string_view data) {
    if (!write_all(fd_.get(), data)) fail(target_ + ": cannot write");
}

bool NewFile::link_as(const std::string& name) {
    if (temp_.empty()) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
        return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    }
    return ::link(temp_.c_str(), name.c_str()) == 0;
}

bool NewFile::replace(const std::string& target, mode_t mode) {
    if (::fchmod(fd_.get(), mode) != 0) fail(target_ + ": cannot set its mode");
    if (::fsync(fd_.get()) != 0) fail(target_ + ": cannot flush it to the disk");
    if (temp_.empty()) {
        // A name for the rename, given only now that the file is complete.
        static unsigned counter = 0;
        bool named = false;
        for (int attempt = 0; attempt < 16 && !named; ++attempt) {
            std::string temp = target + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(++counter);
            const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                temp_ = std::move(temp);
                named = true;
            } else if (errno != EEXIST) {
                break;
            }
        }
        if (!named) return false;
    }
    if (!fd_.reset()) fail(target_ + ": cannot write");
    if (::rename(temp_.c_str(), target.c_str()) != 0) fail(target_ + ": cannot replace");
    temp_.clear();
    const Fd dir(::open(directory_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.open()) ::fsync(dir.get());  // the rename on the disk too; a file system that cannot is no error
    return true;
}

mode_t kept_mode(const std::string& target) {
    struct stat st{};
    if (::stat(target.c_str(), &st) == 0) return st.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

void write_whole_file(const std::string& path, std::string_view contents) {
    const std::string target = final_target(path);
    const mode_t mode = kept_mode(target);
    for (const bool unnamed : {true, false}) {
        NewFile file = NewFile::beside(target, unnamed);
        file.write(contents);
        if (file.replace(target, mode)) return;
    }
}

}  // namespace ovra::files
