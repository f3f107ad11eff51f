// replace_file: mkstemp beside the target, write, fchmod, fsync, rename, fsync
// of the directory.
#include "atomic_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ovra::dose {

namespace {

std::string os_error(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string target_of(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) {
        const auto target = std::filesystem::weakly_canonical(path, ec);
        if (!ec) return target.string();
    }
    return path;
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

void replace_file(const std::string& path, std::string_view contents) {
    const std::string target = target_of(path);
    const std::filesystem::path parent = std::filesystem::path(target).parent_path();
    const std::string dir = parent.empty() ? std::string(".") : parent.string();
    mode_t mode;
    struct stat st{};
    if (::stat(target.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    std::string temp = target + ".tmp.XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) throw std::runtime_error(os_error(path + ": cannot write in " + dir));
    const auto fail = [&](const std::string& what) {
        const std::string message = os_error(path + ": " + what);
        ::close(fd);
        ::unlink(temp.c_str());
        throw std::runtime_error(message);
    };
    if (!write_all(fd, contents)) fail("cannot write");
    if (::fchmod(fd, mode) != 0) fail("cannot set its mode");
    if (::fsync(fd) != 0) fail("cannot flush it to the disk");
    if (::close(fd) != 0) {
        const std::string message = os_error(path + ": cannot write");
        ::unlink(temp.c_str());
        throw std::runtime_error(message);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const std::string message = os_error(path + ": cannot replace");
        ::unlink(temp.c_str());
        throw std::runtime_error(message);
    }
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);  // the rename on the disk too; a file system that cannot is no error
        ::close(dfd);
    }
}

}  // namespace ovra::dose
