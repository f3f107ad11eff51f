#include "live/settings_watch.h"

#include <sys/stat.h>

#include "output/live_report.h"

namespace ovra::tool {

bool SettingsWatch::Stamp::operator==(const Stamp& o) const {
    return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
}

SettingsWatch::SettingsWatch(std::string path) : path_(std::move(path)), read_(stamp()) {}

SettingsWatch::Stamp SettingsWatch::stamp() const {
    Stamp s;
    struct stat st{};
    if (::stat(path_.c_str(), &st) != 0) return s;  // through a link, as it is read
    s.exists = true;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = st.st_size;
    s.modified = st.st_mtim;
    return s;
}

std::optional<std::shared_ptr<const dose::DeviceSettingsFile>> SettingsWatch::changed() {
    const Stamp now = stamp();
    if (now == read_) return std::nullopt;
    try {
        auto file = std::make_shared<const dose::DeviceSettingsFile>(dose::DeviceSettingsFile::load(path_));
        read_ = now;
        fault_.clear();
        say(path_ + " has changed: read again");
        return file;
    } catch (const dose::SettingsError& e) {
        if (e.what() != fault_) {
            say(std::string(e.what()) + "; what it said before stays in force");
            fault_ = e.what();
        }
        return std::nullopt;
    }
}

}  // namespace ovra::tool
