#include "day/history_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "day/day_lock.h"
#include "errors.h"
#include "ovra_ep_internal.h"
#include "files/paths.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "history files are little-endian blocks");

namespace ovra::tool {

namespace {

std::string os_error(const std::string& what) { return what + ": " + std::strerror(errno); }

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

DamagedHistory::DamagedHistory(const std::string& path, const std::string& fault_text)
    : InputError(path + ": " + fault_text + "; `ovra-ep history reset " + path + "` starts a fresh day and keeps this file as " +
                 real_target(path) + ".damaged"),
      fault(fault_text) {}

std::optional<EP_History> load_history(const std::string& path) {
    Fd in{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        throw InputError(os_error(path));
    }
    struct stat st{};
    if (::fstat(in.fd, &st) != 0) throw InputError(os_error(path));
    if (!S_ISREG(st.st_mode)) throw InputError(path + ": not a regular file");
    if (st.st_size != static_cast<off_t>(sizeof(EP_History))) {
        throw DamagedHistory(path, std::to_string(st.st_size) + " bytes; a history file is exactly " +
                                       std::to_string(sizeof(EP_History)) + " bytes");
    }
    EP_History block{};
    auto* bytes = reinterpret_cast<char*>(&block);
    std::size_t got = 0;
    while (got < sizeof block) {
        const ssize_t n = ::read(in.fd, bytes + got, sizeof block - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw InputError(path + ": could not be read in full");
        got += static_cast<std::size_t>(n);
    }
    const std::string fault = host::check_block(block);
    if (!fault.empty()) throw DamagedHistory(path, "not a usable history: " + fault);
    return block;
}

namespace {

// The file a save replaces: a symlink's final target (created there when the
// link dangles), else the path itself.
std::string save_target(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) return final_target(path);
    return path;
}

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

}  // namespace

std::string default_history_path(const std::string& command) {
    const char* state = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    if (state != nullptr && state[0] == '/') return std::string(state) + "/ovra-ep/history.bin";
    if (home == nullptr || home[0] == '\0') {
        throw InputError(command + ": no --history given, and neither XDG_STATE_HOME nor HOME is set");
    }
    return std::string(home) + "/.local/state/ovra-ep/history.bin";
}

std::string keep_damaged(const std::string& target) {
    const std::string kept = target + ".damaged";
    if (::rename(target.c_str(), kept.c_str()) != 0) throw InputError(os_error(target + ": cannot be moved to " + kept));
    return kept;
}

void check_history_writable(const std::string& path) {
    const std::string target = save_target(path);
    struct stat st{};
    if (::stat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) throw InputError(path + ": not a regular file");
        if ((st.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0) {
            throw InputError(path + ": is read-only; the history cannot be saved there");
        }
    }
    std::string probe = target + ".tmp.XXXXXX";
    Fd fd{::mkstemp(probe.data())};
    if (fd.fd < 0) throw InputError(os_error(path + ": the history cannot be saved in " + directory_of(target)));
    ::unlink(probe.c_str());
}

namespace {

// Writes the block to `fd` and flushes it to the disk with its mode.
bool write_block(int fd, const EP_History& block, mode_t mode) {
    const auto* bytes = reinterpret_cast<const char*>(&block);
    std::size_t put = 0;
    while (put < sizeof block) {
        const ssize_t n = ::write(fd, bytes + put, sizeof block - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        put += static_cast<std::size_t>(n);
    }
    return ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
}

// Gives the unnamed file `fd` the name `temp`: it has no name while it is
// written, so a process killed meanwhile leaves nothing behind.
bool name_unnamed(int fd, std::string& temp, const std::string& target) {
    static unsigned counter = 0;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 16; ++attempt) {
        temp = target + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(++counter);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
        if (errno != EEXIST) return false;
    }
    return false;
}

}  // namespace

void save_history(const std::string& path, const EP_History& block) {
    const std::string target = save_target(path);
    const std::string dir = directory_of(target);
    mode_t mode;
    struct stat st{};
    if (::stat(target.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    std::string temp;
    // The temporary file is written unnamed where the file system allows and
    // named only for the rename; elsewhere it has a name from the start.
    Fd out{::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600)};
    if (out.fd >= 0) {
        if (!write_block(out.fd, block, mode)) throw InputError(os_error("writing the history beside " + target));
        if (!name_unnamed(out.fd, temp, target)) {
            ::close(out.fd);
            out.fd = -1;
        }
    }
    const auto fail = [&](const std::string& what) {
        const std::string message = os_error(what);
        if (!temp.empty()) ::unlink(temp.c_str());
        throw InputError(message);
    };
    if (out.fd < 0) {
        temp = target + ".tmp.XXXXXX";
        out.fd = ::mkstemp(temp.data());
        if (out.fd < 0) {
            temp.clear();
            fail("cannot write beside " + target);
        }
        if (!write_block(out.fd, block, mode)) fail("writing " + temp);
    }
    if (::close(out.fd) != 0) {
        out.fd = -1;
        fail("closing " + temp);
    }
    out.fd = -1;
    if (::rename(temp.c_str(), target.c_str()) != 0) fail("replacing " + target);
    Fd d{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (d.fd >= 0) ::fsync(d.fd);
}

}  // namespace ovra::tool
