// devices.toml while a listener runs: looked at once a second, and read again
// when it has changed (a person's `ovra-ep devices set`, or an edit), so that a
// new kind, sensitivity, cap or protect line takes effect without a restart. A
// file that now says something wrong is said once, and what was read before
// stays in force.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "ovra_dose/device_settings.h"

namespace ovra::tool {

class SettingsWatch {
public:
    explicit SettingsWatch(std::string path);

    // The file as it is now, when it has changed since it was last read (a
    // file removed reads as empty); none when it has not, or is wrong (said).
    std::optional<std::shared_ptr<const dose::DeviceSettingsFile>> changed();

private:
    struct Stamp {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        bool operator==(const Stamp& o) const;
    };
    Stamp stamp() const;

    std::string path_;
    Stamp read_;
    std::string fault_;  // the fault said last, so that it is said once
};

}  // namespace ovra::tool
