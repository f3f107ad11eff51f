// The dose database: its schema, the second's transaction and the unwritten
// seconds it carries (the day's shares with them), the store's clock, the week
// kept in memory for the sum, a damaged file set aside, and the reader's
// queries. Every value goes into SQL as a bound parameter.
#include "ovra_dose/dose_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <limits>
#include <variant>

#include "ovra_dose/dose.h"
#include "ovra_files/owner_lock.h"
#include "ovra_files/paths.h"

namespace ovra::dose {

namespace {

constexpr int kSchemaVersion = 4;
constexpr int kBusyTimeoutMs = 5000;  // a reader's transaction or a checkpoint in the way
constexpr int64_t kMinute = 60;
constexpr int64_t kDayKept = 24 * 3600;  // the library's day: its shares are kept this long

constexpr const char* kSchema = R"sql(
CREATE TABLE minute (
    start   INTEGER NOT NULL CHECK (start % 60 = 0),
    device  TEXT    NOT NULL,
    seconds INTEGER NOT NULL CHECK (seconds BETWEEN 1 AND 60),
    energy  REAL    NOT NULL CHECK (energy >= 0),
    loudest REAL    NOT NULL,
    PRIMARY KEY (start, device)
) WITHOUT ROWID;
CREATE TABLE app_minute (
    start   INTEGER NOT NULL,
    device  TEXT    NOT NULL,
    app     TEXT    NOT NULL,
    energy  REAL    NOT NULL CHECK (energy >= 0),
    PRIMARY KEY (start, device, app)
) WITHOUT ROWID;
CREATE TABLE day_minute (
    start   INTEGER NOT NULL CHECK (start % 60 = 0),
    app     TEXT    NOT NULL,
    score   REAL    NOT NULL CHECK (score >= 0),
    PRIMARY KEY (start, app)
) WITHOUT ROWID;
CREATE TABLE state (
    key   TEXT PRIMARY KEY,
    value INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE loud_warning (
    device    TEXT PRIMARY KEY,
    at        INTEGER NOT NULL,
    dba       REAL    NOT NULL DEFAULT 0,
    limit_dba REAL    NOT NULL DEFAULT 0
) WITHOUT ROWID;
)sql";

// The steps from each older version to the next, run in the transaction that
// opens the database; step i takes version i + 1 to i + 2. Nothing is lost.
constexpr std::array<const char*, kSchemaVersion - 1> kMigrations = {
    // 2: the last notice of a loud second keeps its level and the limit then.
    "ALTER TABLE loud_warning ADD COLUMN dba REAL NOT NULL DEFAULT 0;"
    "ALTER TABLE loud_warning ADD COLUMN limit_dba REAL NOT NULL DEFAULT 0;",
    // 3: each minute shared among the applications that played it; the
    // minutes from before are each one unknown application's, whole.
    "CREATE TABLE app_minute (start INTEGER NOT NULL, device TEXT NOT NULL, app TEXT NOT NULL,"
    " energy REAL NOT NULL CHECK (energy >= 0), PRIMARY KEY (start, device, app)) WITHOUT ROWID;"
    "INSERT INTO app_minute (start, device, app, energy) SELECT start, device, 'unknown', energy FROM minute;",
    // 4: the library's day shared among the applications too; the days from
    // before have no shares (their seconds' scores were never kept).
    "CREATE TABLE day_minute (start INTEGER NOT NULL CHECK (start % 60 = 0), app TEXT NOT NULL,"
    " score REAL NOT NULL CHECK (score >= 0), PRIMARY KEY (start, app)) WITHOUT ROWID;",
};

// Floor division by 60 for any time, negative ones too.
int64_t minute_of(int64_t t) {
    const int64_t q = t / kMinute;
    return (t % kMinute < 0 ? q - 1 : q) * kMinute;
}

// t - 604800 without overflow at the bottom of the range.
int64_t week_before(int64_t t) {
    return t < std::numeric_limits<int64_t>::min() + kWeekSeconds ? std::numeric_limits<int64_t>::min() : t - kWeekSeconds;
}

std::string sqlite_error(const std::string& path, sqlite3* db, const std::string& what) {
    return path + ": " + what + ": " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory");
}

// The error for the connection's last failure: StoreDamaged when SQLite says
// the file is no database or its pages are damaged.
[[noreturn]] void fail(sqlite3* db, const std::string& message) {
    const int code = db != nullptr ? sqlite3_errcode(db) & 0xff : SQLITE_NOMEM;
    if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) throw StoreDamaged(message);
    throw StoreError(message);
}

// One prepared statement, finalized on every path.
class Statement {
public:
    Statement(sqlite3* db, const std::string& path, const char* sql) : db_(db), path_(path) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
            fail(db, sqlite_error(path, db, "not a dose database"));
        }
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int i, int64_t v) { return check(sqlite3_bind_int64(stmt_, i, v)); }
    Statement& bind(int i, double v) { return check(sqlite3_bind_double(stmt_, i, v)); }
    Statement& bind(int i, std::string_view v) {
        return check(sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
    }
    // Ready to run again with new values.
    void reset() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    // True while there is a row.
    bool step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        fail(db_, sqlite_error(path_, db_, "cannot read or write"));
    }
    int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }
    double real(int col) const { return sqlite3_column_double(stmt_, col); }
    std::string text(int col) const {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
        return t != nullptr ? std::string(t, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
    }

private:
    Statement& check(int rc) {
        if (rc != SQLITE_OK) throw StoreError(sqlite_error(path_, db_, "cannot bind a value"));
        return *this;
    }
    sqlite3* db_;
    const std::string& path_;
    sqlite3_stmt* stmt_ = nullptr;
};

void exec(sqlite3* db, const std::string& path, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string what = message != nullptr ? message : "unknown error";
        sqlite3_free(message);
        fail(db, path + ": " + what);
    }
}

// A transaction rolled back unless committed.
class Transaction {
public:
    Transaction(sqlite3* db, const std::string& path) : db_(db), path_(path) { exec(db, path, "BEGIN IMMEDIATE"); }
    ~Transaction() {
        if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit() {
        exec(db_, path_, "COMMIT");
        done_ = true;
    }

private:
    sqlite3* db_;
    const std::string& path_;
    bool done_ = false;
};

sqlite3* open_database(const std::string& path, int flags) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const std::string message = sqlite_error(path, db, "cannot open the dose database");
        sqlite3_close(db);
        throw StoreError(message);
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    sqlite3_extended_result_codes(db, 1);
    return db;
}

int user_version(sqlite3* db, const std::string& path) {
    Statement s(db, path, "PRAGMA user_version");
    return s.step() ? static_cast<int>(s.integer(0)) : 0;
}

// Refuses a file that is not a dose database of this version, or (for a
// reader, which reads only what every version has) of an earlier one.
void check_schema(sqlite3* db, const std::string& path, bool earlier_too = false) {
    const int version = user_version(db, path);
    if (version != kSchemaVersion && !(earlier_too && version >= 1 && version < kSchemaVersion)) {
        throw StoreError(path + ": not a dose database of this version (user_version " + std::to_string(version) +
                         ", expected " + std::to_string(kSchemaVersion) + ")");
    }
}

std::optional<int64_t> read_state(sqlite3* db, const std::string& path, std::string_view key) {
    Statement s(db, path, "SELECT value FROM state WHERE key = ?1");
    s.bind(1, key);
    if (!s.step()) return std::nullopt;
    return s.integer(0);
}

void put_state(sqlite3* db, const std::string& path, std::string_view key, int64_t value) {
    Statement s(db, path, "INSERT INTO state (key, value) VALUES (?1, ?2) ON CONFLICT (key) DO UPDATE SET value = excluded.value");
    s.bind(1, key).bind(2, value);
    s.step();
}

double sum_week(sqlite3* db, const std::string& path, int64_t now) {
    Statement s(db, path, "SELECT start, energy FROM minute WHERE start > ?1 AND start <= ?2 ORDER BY start");
    s.bind(1, week_before(now)).bind(2, now);
    double sum = 0;
    while (s.step()) sum += s.real(1);
    return sum;
}

constexpr const char* kLastSecond = "last_second";
constexpr const char* kWarnedStep = "warned_step";

// Another program's database where the dose database belongs.
class ForeignDatabase : public StoreError {
public:
    using StoreError::StoreError;
};

// Moves the database and its write-ahead log aside (as NAME and NAME-wal, so
// that SQLite's own tools read them together) and drops its shared memory.
std::string set_aside_file(const std::string& path) {
    const std::string to = files::set_aside_name(path, "-wal");
    std::error_code ec;
    std::filesystem::rename(path, to, ec);
    if (ec) throw StoreError(path + ": damaged, and cannot be moved aside (" + ec.message() + ")");
    if (std::filesystem::exists(path + "-wal", ec)) std::filesystem::rename(path + "-wal", to + "-wal", ec);
    std::filesystem::remove(path + "-shm", ec);
    return to;
}

}  // namespace

// Who owns the database: the one owner lock, on FILE-owner beside it.
class DoseStore::Owner {
public:
    // Takes the lock, waiting up to `wait`; throws StoreBusy naming the
    // database and the owner's pid, or StoreError.
    Owner(const std::string& database, std::chrono::milliseconds wait) : lock_(take(database, wait)) {}

private:
    static files::OwnerLock take(const std::string& database, std::chrono::milliseconds wait) {
        const std::string name = database + "-owner";
        try {
            auto taken = files::OwnerLock::take(name, "", wait);
            if (auto* lock = std::get_if<files::OwnerLock>(&taken)) return std::move(*lock);
            const long pid = std::get<files::LockHolder>(taken).pid;
            throw StoreBusy(database + ": another listener" + (pid > 0 ? " (pid " + std::to_string(pid) + ")" : std::string()) +
                                " owns this dose database; only one can add to it at a time",
                            pid);
        } catch (const files::LockError& e) {
            const char* what = e.stage == files::LockError::make   ? ": cannot open the owner lock of the dose database: "
                               : e.stage == files::LockError::take ? ": cannot lock: "
                                                                   : ": cannot write the owner's pid: ";
            throw StoreError(name + what + e.what());
        }
    }

    files::OwnerLock lock_;
};

DoseStore::DoseStore(const std::string& path, const Options& options)
    : path_(path), owner_(std::make_unique<Owner>(path, options.wait)) {
    const auto start_over = [&] {
        if (!options.set_aside_damaged) throw;
        set_aside_ = set_aside_file(path_);
        last_.reset();
        week_.clear();
        loud_warnings_.clear();
        warned_step_ = 0;
        open();
    };
    try {
        open();
    } catch (const StoreDamaged&) {
        start_over();
    } catch (const ForeignDatabase&) {
        start_over();
    }
}

void DoseStore::open() {
    db_ = open_database(path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    try {
        load();
    } catch (...) {
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

void DoseStore::load() {
    // WAL: readers go on while the listener writes. NORMAL: a commit is an
    // append to the log, cheap enough for one a second, and a killed process
    // loses none of them (a power cut may lose the last ones, never the file).
    {
        Statement wal(db_, path_, "PRAGMA journal_mode = WAL");
        if (!wal.step() || wal.text(0) != "wal") throw StoreError(path_ + ": cannot use write-ahead logging");
    }
    exec(db_, path_, "PRAGMA synchronous = NORMAL");
    {
        Transaction t(db_, path_);
        const int version = user_version(db_, path_);
        if (version == 0) {
            Statement tables(db_, path_, "SELECT count(*) FROM sqlite_schema");
            tables.step();
            if (tables.integer(0) != 0) throw ForeignDatabase(path_ + ": not a dose database (it has tables of its own)");
            exec(db_, path_, kSchema);
            exec(db_, path_, ("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
        } else if (version >= 1 && version < kSchemaVersion) {
            for (int v = version; v < kSchemaVersion; ++v) exec(db_, path_, kMigrations[static_cast<std::size_t>(v - 1)]);
            exec(db_, path_, ("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
        }
        t.commit();
    }
    check_schema(db_, path_);
    {
        // A file cut short or overwritten in places reads as a database
        // until the damaged page is reached: look at every page now.
        Statement check(db_, path_, "PRAGMA quick_check(1)");
        if (check.step() && check.text(0) != "ok") throw StoreDamaged(path_ + ": damaged: " + check.text(0));
    }
    last_ = read_state(db_, path_, kLastSecond);
    if (const auto v = read_state(db_, path_, kWarnedStep); v && *v > 0 && *v <= std::numeric_limits<int32_t>::max()) {
        warned_step_ = static_cast<int32_t>(*v);
    }
    {
        Statement s(db_, path_, "SELECT device, at, dba, limit_dba FROM loud_warning");
        while (s.step()) loud_warnings_.emplace_back(s.text(0), LoudNotice{s.integer(1), s.real(2), s.real(3)});
    }
    if (last_) {
        Statement s(db_, path_, "SELECT start, energy FROM minute WHERE start > ?1 ORDER BY start");
        s.bind(1, week_before(*last_));
        while (s.step()) {
            const int64_t start = s.integer(0);
            if (!week_.empty() && week_.back().start == start) {
                week_.back().energy += s.real(1);  // two devices in one minute
            } else {
                week_.push_back({start, s.real(1)});
            }
        }
    }
}

DoseStore::~DoseStore() {
    flush();  // what cannot be written now is lost; the database stays as its last transaction left it
    sqlite3_close(db_);
}

namespace {

// Adds `add` to `into`, one entry an application.
void merge_apps(std::vector<AppEnergy>& into, const std::vector<AppEnergy>& add) {
    for (const AppEnergy& a : add) {
        const auto it = std::find_if(into.begin(), into.end(), [&](const AppEnergy& s) { return s.app == a.app; });
        if (it != into.end()) {
            it->energy_pa2s += a.energy_pa2s;
        } else {
            into.push_back(a);
        }
    }
}

}  // namespace

std::vector<AppEnergy> share(double energy, std::span<const AppEnergy> weights) {
    double sum = 0;
    for (const AppEnergy& w : weights) sum += w.energy_pa2s > 0 ? w.energy_pa2s : 0.0;
    std::vector<AppEnergy> parts;
    if (!(sum > 0) || !std::isfinite(sum)) {
        parts.push_back({std::string(kUnknownApp), energy});
        return parts;
    }
    const double least = sum * kLeastShare;
    sum = 0;
    for (const AppEnergy& w : weights) sum += w.energy_pa2s > least ? w.energy_pa2s : 0.0;
    for (const AppEnergy& w : weights) {
        if (w.energy_pa2s > least) merge_apps(parts, {{w.app.empty() ? std::string(kUnknownApp) : w.app, energy * (w.energy_pa2s / sum)}});
    }
    return parts;
}

int64_t DoseStore::now(int64_t wall) const { return last_ && *last_ > wall ? *last_ : wall; }

void DoseStore::add_second(int64_t wall, std::string_view device, double energy_pa2s, double dba,
                           std::span<const AppEnergy> apps) {
    if (!counts(energy_pa2s)) {
        tick(wall);
        return;
    }
    const int64_t t = !last_ || *last_ < wall ? wall : (*last_ < std::numeric_limits<int64_t>::max() ? *last_ + 1 : *last_);
    const int64_t minute = minute_of(t);
    if (unwritten_.empty() || unwritten_.back().start != minute || unwritten_.back().device != device) {
        unwritten_.push_back({minute, std::string(device), 0, 0.0, -std::numeric_limits<double>::infinity(), {}});
    }
    Unwritten& u = unwritten_.back();
    ++u.seconds;
    u.energy += energy_pa2s;
    u.loudest = std::max(u.loudest, dba);
    merge_apps(u.apps, share(energy_pa2s, apps));
    ++write_.unwritten_seconds;
    // Past a day's worth, the oldest minutes go (they still count in this run's week).
    while (write_.unwritten_seconds > kMaxUnwrittenSeconds && unwritten_.size() > 1) {
        write_.unwritten_seconds -= unwritten_.front().seconds;
        write_.dropped_seconds += unwritten_.front().seconds;
        unwritten_.pop_front();
    }
    last_ = t;
    if (!week_.empty() && week_.back().start == minute) {
        week_.back().energy += energy_pa2s;
    } else {
        week_.push_back({minute, energy_pa2s});
    }
    const int64_t oldest_kept = week_before(t);
    while (!week_.empty() && week_.front().start <= oldest_kept) week_.pop_front();
    write();
}

void DoseStore::add_day_second(int64_t wall, double score, std::span<const AppEnergy> apps) {
    if (!(score > 0) || !std::isfinite(score)) return;
    const int64_t minute = minute_of(now(wall));
    if (day_unwritten_.empty() || day_unwritten_.back().start != minute) day_unwritten_.push_back({minute, {}});
    merge_apps(day_unwritten_.back().apps, share(score, apps));
    // A day's worth of minutes at most: older ones are out of the day.
    while (day_unwritten_.size() > static_cast<std::size_t>(kDayKept / kMinute)) day_unwritten_.pop_front();
}

void DoseStore::start_day_over() {
    day_unwritten_.clear();
    day_started_over_ = true;
    write();
}

void DoseStore::tick(int64_t) {
    if (!unwritten_.empty() || !day_unwritten_.empty() || day_started_over_ || state_unwritten_) write();
}

void DoseStore::flush() { tick(0); }

// One transaction: every unwritten stretch added to its minute's row (which a
// run before this one, or an earlier second of this one, may have begun), the
// store's clock and the warnings' state, and the minutes that have left the
// week deleted. On failure nothing is written and everything stays for the
// next attempt.
void DoseStore::write() {
    try {
        Transaction t(db_, path_);
        if (!unwritten_.empty()) {
            Statement row(db_, path_,
                          "INSERT INTO minute (start, device, seconds, energy, loudest) VALUES (?1, ?2, ?3, ?4, ?5) "
                          "ON CONFLICT (start, device) DO UPDATE SET seconds = min(60, seconds + excluded.seconds), "
                          "energy = energy + excluded.energy, loudest = max(loudest, excluded.loudest)");
            Statement share(db_, path_,
                            "INSERT INTO app_minute (start, device, app, energy) VALUES (?1, ?2, ?3, ?4) "
                            "ON CONFLICT (start, device, app) DO UPDATE SET energy = energy + excluded.energy");
            for (const Unwritten& u : unwritten_) {
                row.bind(1, u.start).bind(2, std::string_view(u.device)).bind(3, static_cast<int64_t>(u.seconds)).bind(4, u.energy).bind(5, u.loudest);
                row.step();
                row.reset();
                for (const AppEnergy& a : u.apps) {
                    share.bind(1, u.start).bind(2, std::string_view(u.device)).bind(3, std::string_view(a.app)).bind(4, a.energy_pa2s);
                    share.step();
                    share.reset();
                }
            }
            put_state(db_, path_, kLastSecond, *last_);
            for (const char* sql : {"DELETE FROM minute WHERE start <= ?1", "DELETE FROM app_minute WHERE start <= ?1"}) {
                Statement expire(db_, path_, sql);
                expire.bind(1, week_before(*last_));
                expire.step();
            }
        }
        if (day_started_over_) exec(db_, path_, "DELETE FROM day_minute");
        if (!day_unwritten_.empty()) {
            Statement row(db_, path_,
                          "INSERT INTO day_minute (start, app, score) VALUES (?1, ?2, ?3) "
                          "ON CONFLICT (start, app) DO UPDATE SET score = score + excluded.score");
            for (const DayUnwritten& d : day_unwritten_) {
                for (const AppEnergy& a : d.apps) {
                    row.bind(1, d.start).bind(2, std::string_view(a.app)).bind(3, a.energy_pa2s);
                    row.step();
                    row.reset();
                }
            }
            Statement expire(db_, path_, "DELETE FROM day_minute WHERE start <= ?1");
            expire.bind(1, day_unwritten_.back().start - kDayKept);
            expire.step();
        }
        if (state_unwritten_) {
            put_state(db_, path_, kWarnedStep, warned_step_);
            Statement s(db_, path_,
                        "INSERT INTO loud_warning (device, at, dba, limit_dba) VALUES (?1, ?2, ?3, ?4) ON CONFLICT (device) "
                        "DO UPDATE SET at = excluded.at, dba = excluded.dba, limit_dba = excluded.limit_dba");
            for (const auto& [device, n] : loud_warnings_) {
                s.bind(1, std::string_view(device)).bind(2, n.at).bind(3, n.dba).bind(4, n.limit_dba);
                s.step();
                s.reset();
            }
        }
        t.commit();
    } catch (const StoreError& e) {
        write_.failure = e.what();
        return;
    }
    unwritten_.clear();
    day_unwritten_.clear();
    day_started_over_ = false;
    write_.unwritten_seconds = 0;
    state_unwritten_ = false;
    write_.failure.reset();
}

double DoseStore::week_energy_pa2s(int64_t wall) const {
    const int64_t t = now(wall);
    const int64_t after = week_before(t);
    const auto first = std::upper_bound(week_.begin(), week_.end(), after, [](int64_t v, const Kept& k) { return v < k.start; });
    double sum = 0;
    for (auto it = first; it != week_.end() && it->start <= t; ++it) sum += it->energy;
    return sum;
}

double DoseStore::week_dose(int64_t wall) const { return dose_fraction(week_energy_pa2s(wall)); }

std::vector<AppEnergy> DoseStore::week_apps(int64_t wall) const {
    const int64_t t = now(wall);
    std::vector<AppEnergy> apps;
    {
        Statement s(db_, path_, "SELECT app, sum(energy) FROM app_minute WHERE start > ?1 AND start <= ?2 GROUP BY app");
        s.bind(1, week_before(t)).bind(2, t);
        while (s.step()) apps.push_back({s.text(0), s.real(1)});
    }
    for (const Unwritten& u : unwritten_) {
        if (u.start > week_before(t) && u.start <= t) merge_apps(apps, u.apps);
    }
    std::stable_sort(apps.begin(), apps.end(), [](const AppEnergy& a, const AppEnergy& b) { return a.energy_pa2s > b.energy_pa2s; });
    return apps;
}

int32_t DoseStore::warned_step() const { return warned_step_; }

void DoseStore::set_warned_step(int32_t step) {
    warned_step_ = step;
    state_unwritten_ = true;
    write();
}

std::optional<LoudNotice> DoseStore::loud_notice(std::string_view device) const {
    for (const auto& [d, n] : loud_warnings_) {
        if (d == device) return n;
    }
    return std::nullopt;
}

void DoseStore::set_loud_notice(std::string_view device, const LoudNotice& notice) {
    const auto it = std::find_if(loud_warnings_.begin(), loud_warnings_.end(), [&](const auto& w) { return w.first == device; });
    if (it != loud_warnings_.end()) {
        it->second = notice;
    } else {
        loud_warnings_.emplace_back(std::string(device), notice);
    }
    state_unwritten_ = true;
    write();
}

DoseReader::DoseReader(const std::string& path) : path_(path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) throw StoreError(path + ": no dose database there");
    // Read-write without create: a reader of a WAL database takes part in its
    // shared memory; it writes nothing.
    db_ = open_database(path, SQLITE_OPEN_READWRITE);
    try {
        // A file with nothing in it yet is a database a listener has just
        // made and not yet given its tables: read as one with no seconds.
        Statement tables(db_, path_, "SELECT count(*) FROM sqlite_master");
        version_ = user_version(db_, path_);
        if (version_ != 0 || !tables.step() || tables.integer(0) != 0) check_schema(db_, path_, true);
    } catch (...) {
        sqlite3_close(db_);
        throw;
    }
}

DoseReader::~DoseReader() { sqlite3_close(db_); }

std::vector<MinuteRow> DoseReader::minutes(int64_t from, int64_t to) const {
    if (version_ == 0) return {};  // made, and no tables yet
    Statement s(db_, path_, "SELECT start, device, seconds, energy, loudest FROM minute WHERE start >= ?1 AND start < ?2 ORDER BY start, device");
    s.bind(1, from).bind(2, to);
    std::vector<MinuteRow> rows;
    while (s.step()) rows.push_back({s.integer(0), s.text(1), static_cast<int32_t>(s.integer(2)), s.real(3), s.real(4)});
    return rows;
}

std::vector<AppMinuteRow> DoseReader::app_minutes(int64_t from, int64_t to) const {
    if (version_ == 0) return {};
    const char* sql = version_ >= 3
                          ? "SELECT start, device, app, energy FROM app_minute WHERE start >= ?1 AND start < ?2 ORDER BY start, device, app"
                          : "SELECT start, device, 'unknown', energy FROM minute WHERE start >= ?1 AND start < ?2 ORDER BY start, device";
    Statement s(db_, path_, sql);
    s.bind(1, from).bind(2, to);
    std::vector<AppMinuteRow> rows;
    while (s.step()) rows.push_back({s.integer(0), s.text(1), s.text(2), s.real(3)});
    return rows;
}

std::vector<AppScore> DoseReader::day_apps(int64_t from, int64_t to) const {
    if (version_ < 4) return {};
    Statement s(db_, path_, "SELECT app, sum(score) FROM day_minute WHERE start >= ?1 AND start < ?2 GROUP BY app");
    s.bind(1, from).bind(2, to);
    std::vector<AppScore> apps;
    while (s.step()) apps.push_back({s.text(0), s.real(1)});
    std::stable_sort(apps.begin(), apps.end(), [](const AppScore& a, const AppScore& b) { return a.score > b.score; });
    return apps;
}

double DoseReader::week_energy_pa2s(int64_t now) const { return version_ == 0 ? 0.0 : sum_week(db_, path_, now); }

std::optional<int64_t> DoseReader::last_second() const {
    if (version_ == 0) return std::nullopt;
    return read_state(db_, path_, kLastSecond);
}

}  // namespace ovra::dose
