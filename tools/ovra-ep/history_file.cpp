#include "history_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "errors.h"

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

std::string check_history(const EP_History& h) {
    if (h.slot_pos < 0 || h.slot_pos > 599) return "slot cursor " + std::to_string(h.slot_pos) + " is outside 0..599";
    if (h.hour_pos < 0 || h.hour_pos > 23) return "hour cursor " + std::to_string(h.hour_pos) + " is outside 0..23";
    if (h.state < EP_LEVEL_LOW || h.state > EP_LEVEL_HIGH) return "level " + std::to_string(h.state) + " is not 0, 1 or 2";
    if (h.percent < 0 || h.percent > 1000) return "percentage " + std::to_string(h.percent) + " is outside 0..1000";
    if (h.last_time.month < 0 || h.last_time.month > 11) return "last date-time has month " + std::to_string(h.last_time.month);
    for (int i = 0; i < 23; ++i) {
        if (h.hour_energy[i] < 0 || h.hour_energy[i] > int64_t{600} * 4294967295) {
            return "hour bucket " + std::to_string(i) + " holds " + std::to_string(h.hour_energy[i]) +
                   ", more than an hour can";
        }
    }
    if (h.energy_score < 0) return "day score " + std::to_string(h.energy_score) + " is negative";
    return "";
}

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
        throw InputError(path + ": " + std::to_string(st.st_size) + " bytes; a history file is exactly " +
                         std::to_string(sizeof(EP_History)) + " bytes");
    }
    EP_History block;
    auto* bytes = reinterpret_cast<char*>(&block);
    std::size_t got = 0;
    while (got < sizeof block) {
        const ssize_t n = ::read(in.fd, bytes + got, sizeof block - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw InputError(path + ": could not be read in full");
        got += static_cast<std::size_t>(n);
    }
    const std::string fault = check_history(block);
    if (!fault.empty()) throw InputError(path + ": not a usable history: " + fault);
    return block;
}

void save_history(const std::string& path, const EP_History& block) {
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string temp = path + ".tmp.XXXXXX";
    Fd out{::mkstemp(temp.data())};
    if (out.fd < 0) throw InputError(os_error("cannot write beside " + path));
    const auto fail = [&](const std::string& what) {
        const std::string message = os_error(what);
        ::unlink(temp.c_str());
        throw InputError(message);
    };
    const auto* bytes = reinterpret_cast<const char*>(&block);
    std::size_t put = 0;
    while (put < sizeof block) {
        const ssize_t n = ::write(out.fd, bytes + put, sizeof block - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail("writing " + temp);
        put += static_cast<std::size_t>(n);
    }
    if (::fchmod(out.fd, 0644) != 0 || ::fsync(out.fd) != 0) fail("flushing " + temp);
    if (::close(out.fd) != 0) {
        out.fd = -1;
        fail("closing " + temp);
    }
    out.fd = -1;
    if (::rename(temp.c_str(), path.c_str()) != 0) fail("replacing " + path);
    Fd d{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (d.fd >= 0) ::fsync(d.fd);
}

}  // namespace ovra::tool
