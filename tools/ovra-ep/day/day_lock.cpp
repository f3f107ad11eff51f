#include "day/day_lock.h"

#include <chrono>
#include <thread>

#include "errors.h"
#include "ovra_files/paths.h"

namespace ovra::tool {

namespace {

bool for_a_moment(const DayKeeper& k) { return k.pid == 0 || k.role.rfind("history", 0) == 0; }

}  // namespace

std::string keeper_text(const DayKeeper& k) {
    if (k.pid == 0) return "another ovra-ep";
    return "ovra-ep " + k.role + " (pid " + std::to_string(k.pid) + ")";
}

std::variant<DayLock, DayKeeper> take_day(const std::string& path, const std::string& role) {
    using namespace std::chrono_literals;
    const auto give_up = std::chrono::steady_clock::now() + 2s;
    for (;;) {
        auto taken = DayLock::take(path, role);
        const auto* keeper = std::get_if<DayKeeper>(&taken);
        if (keeper == nullptr || !for_a_moment(*keeper) || std::chrono::steady_clock::now() >= give_up) return taken;
        std::this_thread::sleep_for(20ms);
    }
}

std::string kept_message(const std::string& path, const DayKeeper& k, const std::string& role) {
    std::string what = path + ": the day is kept by " + keeper_text(k) + ", and a day has one writer at a time; ";
    const std::string kill = k.pid != 0 ? " (kill " + std::to_string(k.pid) + ")" : "";
    if (k.role == "listen" && role == "listen") {
        what += "that listener meters it already: stop it first" + kill + " to start another";
    } else if (k.role == "listen") {
        what += "run `ovra-ep " + role + "` without --history, or stop the listener first" + kill;
    } else {
        what += "try again once it has ended";
    }
    return what;
}

DayLock keep_day(const std::string& path, const std::string& role) {
    auto taken = take_day(path, role);
    if (auto* lock = std::get_if<DayLock>(&taken)) return std::move(*lock);
    throw InputError(kept_message(path, std::get<DayKeeper>(taken), role));
}

std::string lock_path(const std::string& target) { return target + ".lock"; }
std::string request_path(const std::string& target) { return target + ".request"; }

std::variant<DayLock, DayKeeper> DayLock::take(const std::string& path, const std::string& role) {
    const std::string target = files::final_target(path);
    const std::string name = lock_path(target);
    try {
        auto taken = files::OwnerLock::take(name, role, std::chrono::milliseconds(0));
        if (auto* lock = std::get_if<files::OwnerLock>(&taken)) return DayLock(target, std::move(*lock));
        const files::LockHolder& holder = std::get<files::LockHolder>(taken);
        return DayKeeper{holder.pid, holder.role};
    } catch (const files::LockError& e) {
        const char* what = e.stage == files::LockError::make   ? " cannot be made: "
                           : e.stage == files::LockError::take ? " cannot be taken: "
                                                               : " cannot be written: ";
        throw InputError(path + ": the day's lock " + name + what + e.what());
    }
}

}  // namespace ovra::tool
