// Who owns a dose database: an exclusive lock on a file beside it (FILE-owner)
// that holds the owner's process id. The kernel lets go of the lock when the
// process ends, however it ends, so a killed listener leaves no stale owner.
#pragma once

#include <chrono>
#include <string>

#include "ovra_dose/dose_store.h"

namespace ovra::dose {

class DoseStore::Owner {
public:
    // Takes the lock, waiting up to `wait`; throws StoreBusy naming the
    // database and the owner's pid, or StoreError.
    Owner(const std::string& database, std::chrono::milliseconds wait);
    ~Owner();
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;

private:
    int fd_ = -1;
};

}  // namespace ovra::dose
