#include "ovra_files/paths.h"

#include <unistd.h>

#include <ctime>
#include <filesystem>

namespace ovra::files {

namespace {

constexpr int kSymlinkHops = 40;  // as many as the kernel follows

// Where a link's text leads from the link at `link_path`.
std::string beside_link(const std::string& link_path, const std::string& text) {
    if (text.front() == '/') return text;
    const std::size_t slash = link_path.rfind('/');
    return slash == std::string::npos ? text : link_path.substr(0, slash + 1) + text;
}

// The same place with the directories on the way resolved, for comparing
// paths whose file is not there yet.
std::string canonical_place(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    return ec ? path : p.string();
}

}  // namespace

std::string final_target(const std::string& path) {
    std::string p = path;
    for (int hop = 0; hop < kSymlinkHops; ++hop) {
        struct stat st{};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        std::string text(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t n = ::readlink(p.c_str(), text.data(), text.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= text.size()) return p;
        text.resize(static_cast<std::size_t>(n));
        p = beside_link(p, text);
    }
    return p;
}

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa{}, sb{};
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0) return same_file(sa, sb);
    return canonical_place(final_target(a)) == canonical_place(final_target(b));
}

bool still_named(int fd, const std::string& name) {
    struct stat held{}, named{};
    return ::fstat(fd, &held) == 0 && ::stat(name.c_str(), &named) == 0 && same_file(held, named);
}

std::string set_aside_name(const std::string& path, const std::string& companion) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    const std::string base = path + ".damaged-" + stamp;
    const auto taken = [&](const std::string& name) {
        std::error_code ec;
        return std::filesystem::symlink_status(name, ec).type() != std::filesystem::file_type::not_found ||
               (!companion.empty() &&
                std::filesystem::symlink_status(name + companion, ec).type() != std::filesystem::file_type::not_found);
    };
    std::string name = base;
    for (int n = 2; taken(name); ++n) name = base + "-" + std::to_string(n);
    return name;
}

}  // namespace ovra::files
