#include "day/history_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "errors.h"
#include "ovra_ep_internal.h"
#include "ovra_files/fd.h"
#include "ovra_files/paths.h"
#include "ovra_files/whole_file.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "history files are little-endian blocks");

namespace ovra::tool {

using files::os_error;

DamagedHistory::DamagedHistory(const std::string& path, const std::string& fault_text)
    : InputError(path + ": " + fault_text + "; `ovra-ep history reset " + path + "` starts a fresh day and keeps this file as " +
                 files::final_target(path) + ".damaged-<UTC time>"),
      fault(fault_text) {}

std::optional<EP_History> load_history(const std::string& path) {
    const files::Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.open()) {
        if (errno == ENOENT) return std::nullopt;
        throw InputError(os_error(path));
    }
    struct stat st{};
    if (::fstat(in.get(), &st) != 0) throw InputError(os_error(path));
    if (!S_ISREG(st.st_mode)) throw InputError(path + ": not a regular file");
    if (st.st_size != static_cast<off_t>(sizeof(EP_History))) {
        throw DamagedHistory(path, std::to_string(st.st_size) + " bytes; a history file is exactly " +
                                       std::to_string(sizeof(EP_History)) + " bytes");
    }
    EP_History block{};
    if (!files::read_all(in.get(), reinterpret_cast<char*>(&block), sizeof block)) {
        throw InputError(path + ": could not be read in full");
    }
    const std::string fault = host::check_block(block);
    if (!fault.empty()) throw DamagedHistory(path, "not a usable history: " + fault);
    return block;
}

std::string keep_damaged(const std::string& target) {
    const std::string kept = files::set_aside_name(target);
    if (::rename(target.c_str(), kept.c_str()) != 0) throw InputError(os_error(target + ": cannot be moved to " + kept));
    return kept;
}

void check_history_writable(const std::string& path) {
    const std::string target = files::final_target(path);
    struct stat st{};
    if (::stat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) throw InputError(path + ": not a regular file");
        if ((st.st_mode & 0444) == 0 || ::access(target.c_str(), R_OK) != 0) {
            throw InputError(path + ": is unreadable (its mode lets no one read it); the day cannot be continued from it");
        }
        if ((st.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0) {
            throw InputError(path + ": is read-only; the history cannot be saved there");
        }
    }
    std::string probe = target + ".tmp.XXXXXX";
    const files::Fd fd(::mkstemp(probe.data()));
    if (!fd.open()) throw InputError(os_error(path + ": the history cannot be saved in " + files::directory_of(target)));
    ::unlink(probe.c_str());
}

void save_history(const std::string& path, const EP_History& block) {
    try {
        files::write_whole_file(path, std::string_view(reinterpret_cast<const char*>(&block), sizeof block));
    } catch (const files::FileError& e) {
        throw InputError(e.what());
    }
}

}  // namespace ovra::tool
