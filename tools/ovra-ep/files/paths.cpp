#include "files/paths.h"

#include <sys/stat.h>

#include <filesystem>

namespace ovra::tool {

namespace fs = std::filesystem;

std::string final_target(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    if (ec) return path;
    for (int hops = 0; hops < 40; ++hops) {  // as many as the kernel follows
        p = fs::weakly_canonical(p, ec);
        if (ec) return path;
        if (!fs::is_symlink(fs::symlink_status(p, ec))) return p.string();
        const fs::path to = fs::read_symlink(p, ec);
        if (ec) return p.string();
        p = to.is_absolute() ? to : p.parent_path() / to;
    }
    return p.string();
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa{}, sb{};
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0) {
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    }
    return final_target(a) == final_target(b);
}

}  // namespace ovra::tool
