#include "sources/music_library.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <set>
#include <string_view>
#include <system_error>

namespace ovra::tool {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 16> kAudioEndings = {
    "wav", "wave", "flac", "ogg", "oga", "opus", "mp3", "aif", "aiff", "aifc", "au", "snd", "caf", "w64", "rf64", "wv"};

// What is wrong with a path that leads to no file: a link to nothing, or
// nothing at all. The same for a name given and one found in a folder.
std::string missing(const fs::path& p, const std::error_code& ec) {
    std::error_code link_ec;
    if (fs::is_symlink(fs::symlink_status(p, link_ec))) {
        const fs::path target = fs::read_symlink(p, link_ec);
        return "is a link to nothing (" + target.string() + " does not exist)";
    }
    return "cannot be read (" + (ec ? ec.message() : std::string("no such file or directory")) + ")";
}

void walk(const fs::path& dir, std::set<fs::path>& seen_dirs, std::vector<FoundTrack>& out) {
    std::error_code ec;
    const fs::path real = fs::canonical(dir, ec);
    if (ec) {
        out.push_back({dir.string(), "cannot be read (" + ec.message() + ")"});
        return;
    }
    if (!seen_dirs.insert(real).second) return;  // reached again through a link
    fs::directory_iterator it(dir, fs::directory_options::none, ec);
    if (ec) {
        out.push_back({dir.string(), "cannot be read (" + ec.message() + ")"});
        return;
    }
    std::vector<fs::path> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        entries.push_back(it->path());
    }
    std::sort(entries.begin(), entries.end());  // a track reached by a link and directly: the first path wins
    for (const fs::path& p : entries) {
        if (fs::is_directory(p, ec)) {
            walk(p, seen_dirs, out);
        } else if (fs::is_regular_file(p, ec) && is_audio_name(p.string())) {
            out.push_back({p.string(), ""});
        } else if (!fs::exists(p, ec) && is_audio_name(p.string())) {
            out.push_back({p.string(), missing(p, ec)});  // a track whose link leads nowhere
        }
    }
}

}  // namespace

bool is_audio_name(const std::string& path) {
    const auto dot = path.rfind('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
    std::string ending = path.substr(dot + 1);
    for (char& c : ending) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return std::find(kAudioEndings.begin(), kAudioEndings.end(), ending) != kAudioEndings.end();
}

std::vector<FoundTrack> find_tracks(const std::vector<std::string>& paths) {
    std::vector<FoundTrack> out;
    std::set<fs::path> seen_dirs;
    for (const std::string& p : paths) {
        std::error_code ec;
        const auto status = fs::status(p, ec);
        if (ec || !fs::exists(status)) {
            out.push_back({p, missing(p, ec)});
        } else if (fs::is_directory(status)) {
            walk(p, seen_dirs, out);
        } else {
            out.push_back({p, ""});  // named on the command line: metered whatever its ending
        }
    }
    std::sort(out.begin(), out.end(), [](const FoundTrack& a, const FoundTrack& b) { return a.path < b.path; });
    out.erase(std::unique(out.begin(), out.end(), [](const FoundTrack& a, const FoundTrack& b) { return a.path == b.path; }),
              out.end());
    return out;
}

}  // namespace ovra::tool
