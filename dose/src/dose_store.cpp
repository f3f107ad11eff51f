// The dose database: its schema, the minute's transaction, the store's clock,
// the week kept in memory for the sum, and the reader's queries. Every value
// goes into SQL as a bound parameter.
#include "ovra_dose/dose_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include "ovra_dose/dose.h"
#include "store_owner.h"

namespace ovra::dose {

namespace {

constexpr int kSchemaVersion = 1;
constexpr int kBusyTimeoutMs = 5000;  // a reader's transaction or a checkpoint in the way
constexpr int64_t kMinute = 60;

constexpr const char* kSchema = R"sql(
CREATE TABLE minute (
    start   INTEGER NOT NULL CHECK (start % 60 = 0),
    device  TEXT    NOT NULL,
    seconds INTEGER NOT NULL CHECK (seconds BETWEEN 1 AND 60),
    energy  REAL    NOT NULL CHECK (energy >= 0),
    loudest REAL    NOT NULL,
    PRIMARY KEY (start, device)
) WITHOUT ROWID;
CREATE TABLE state (
    key   TEXT PRIMARY KEY,
    value INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE loud_warning (
    device TEXT PRIMARY KEY,
    at     INTEGER NOT NULL
) WITHOUT ROWID;
)sql";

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

// One prepared statement, finalized on every path.
class Statement {
public:
    Statement(sqlite3* db, const std::string& path, const char* sql) : db_(db), path_(path) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
            throw StoreError(sqlite_error(path, db, "not a dose database"));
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
    // True while there is a row.
    bool step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        throw StoreError(sqlite_error(path_, db_, "cannot read or write"));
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
        throw StoreError(path + ": " + what);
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

// Refuses a file that is not a dose database of this version.
void check_schema(sqlite3* db, const std::string& path) {
    const int version = user_version(db, path);
    if (version != kSchemaVersion) {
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

void write_state(sqlite3* db, const std::string& path, std::string_view key, int64_t value) {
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

}  // namespace

DoseStore::DoseStore(const std::string& path, const Options& options)
    : path_(path), owner_(std::make_unique<Owner>(path, options.wait)) {
    db_ = open_database(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    try {
        load();
    } catch (...) {
        sqlite3_close(db_);
        throw;
    }
}

void DoseStore::load() {
    // WAL: readers go on while the listener writes, and a kill loses no more
    // than the transaction that was under way. FULL: each minute on the disk
    // when its transaction ends, a power cut included.
    {
        Statement wal(db_, path_, "PRAGMA journal_mode = WAL");
        if (!wal.step() || wal.text(0) != "wal") throw StoreError(path_ + ": cannot use write-ahead logging");
    }
    exec(db_, path_, "PRAGMA synchronous = FULL");
    {
        Transaction t(db_, path_);
        const int version = user_version(db_, path_);
        if (version == 0) {
            Statement tables(db_, path_, "SELECT count(*) FROM sqlite_schema");
            tables.step();
            if (tables.integer(0) != 0) throw StoreError(path_ + ": not a dose database (it has tables of its own)");
            exec(db_, path_, kSchema);
            exec(db_, path_, "PRAGMA user_version = 1");
            static_assert(kSchemaVersion == 1);
        }
        t.commit();
    }
    check_schema(db_, path_);
    last_ = read_state(db_, path_, kLastSecond);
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
    try {
        flush();
    } catch (const StoreError&) {
        // The minute is lost; the database stays as its last transaction left it.
    }
    sqlite3_close(db_);
}

int64_t DoseStore::now(int64_t wall) const { return last_ && *last_ > wall ? *last_ : wall; }

void DoseStore::add_second(int64_t wall, std::string_view device, double energy_pa2s, double dba) {
    if (!counts(energy_pa2s)) {
        tick(wall);
        return;
    }
    const int64_t t = !last_ || *last_ < wall ? wall : (*last_ < std::numeric_limits<int64_t>::max() ? *last_ + 1 : *last_);
    const int64_t minute = minute_of(t);
    if (open_ && (open_->start != minute || open_->device != device)) close_minute();
    if (!open_) open_ = OpenMinute{minute, std::string(device), 0, 0.0, -std::numeric_limits<double>::infinity()};
    ++open_->seconds;
    open_->energy += energy_pa2s;
    open_->loudest = std::max(open_->loudest, dba);
    last_ = t;
}

void DoseStore::tick(int64_t wall) {
    if (open_ && now(wall) >= open_->start + kMinute) close_minute();
}

void DoseStore::flush() {
    if (open_) close_minute();
}

// The minute's one transaction: its row (added to one a run before this one
// began in the same minute), the store's clock, and the minutes that have
// left the week deleted.
void DoseStore::close_minute() {
    const OpenMinute& m = *open_;
    const int64_t oldest_kept = week_before(*last_);
    {
        Transaction t(db_, path_);
        Statement row(db_, path_,
                      "INSERT INTO minute (start, device, seconds, energy, loudest) VALUES (?1, ?2, ?3, ?4, ?5) "
                      "ON CONFLICT (start, device) DO UPDATE SET seconds = seconds + excluded.seconds, "
                      "energy = energy + excluded.energy, loudest = max(loudest, excluded.loudest)");
        row.bind(1, m.start).bind(2, std::string_view(m.device)).bind(3, static_cast<int64_t>(m.seconds)).bind(4, m.energy).bind(5, m.loudest);
        row.step();
        write_state(db_, path_, kLastSecond, *last_);
        Statement expire(db_, path_, "DELETE FROM minute WHERE start <= ?1");
        expire.bind(1, oldest_kept);
        expire.step();
        t.commit();
    }
    if (!week_.empty() && week_.back().start == m.start) {
        week_.back().energy += m.energy;
    } else {
        week_.push_back({m.start, m.energy});
    }
    while (!week_.empty() && week_.front().start <= oldest_kept) week_.pop_front();
    open_.reset();
}

double DoseStore::week_energy_pa2s(int64_t wall) const {
    const int64_t t = now(wall);
    const int64_t after = week_before(t);
    const auto first = std::upper_bound(week_.begin(), week_.end(), after, [](int64_t v, const Kept& k) { return v < k.start; });
    double sum = 0;
    for (auto it = first; it != week_.end() && it->start <= t; ++it) sum += it->energy;
    if (open_ && open_->start > after && open_->start <= t) sum += open_->energy;
    return sum;
}

double DoseStore::week_dose(int64_t wall) const { return dose_fraction(week_energy_pa2s(wall)); }

int32_t DoseStore::warned_step() const {
    const auto v = read_state(db_, path_, kWarnedStep);
    return v && *v > 0 && *v <= std::numeric_limits<int32_t>::max() ? static_cast<int32_t>(*v) : 0;
}

void DoseStore::set_warned_step(int32_t step) {
    Transaction t(db_, path_);
    write_state(db_, path_, kWarnedStep, step);
    t.commit();
}

std::optional<int64_t> DoseStore::loud_warning_at(std::string_view device) const {
    Statement s(db_, path_, "SELECT at FROM loud_warning WHERE device = ?1");
    s.bind(1, device);
    if (!s.step()) return std::nullopt;
    return s.integer(0);
}

void DoseStore::set_loud_warning_at(std::string_view device, int64_t at) {
    Transaction t(db_, path_);
    Statement s(db_, path_, "INSERT INTO loud_warning (device, at) VALUES (?1, ?2) ON CONFLICT (device) DO UPDATE SET at = excluded.at");
    s.bind(1, device).bind(2, at);
    s.step();
    t.commit();
}

DoseReader::DoseReader(const std::string& path) : path_(path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) throw StoreError(path + ": no dose database there");
    // Read-write without create: a reader of a WAL database takes part in its
    // shared memory; it writes nothing.
    db_ = open_database(path, SQLITE_OPEN_READWRITE);
    try {
        check_schema(db_, path_);
    } catch (...) {
        sqlite3_close(db_);
        throw;
    }
}

DoseReader::~DoseReader() { sqlite3_close(db_); }

std::vector<MinuteRow> DoseReader::minutes(int64_t from, int64_t to) const {
    Statement s(db_, path_, "SELECT start, device, seconds, energy, loudest FROM minute WHERE start >= ?1 AND start < ?2 ORDER BY start, device");
    s.bind(1, from).bind(2, to);
    std::vector<MinuteRow> rows;
    while (s.step()) rows.push_back({s.integer(0), s.text(1), static_cast<int32_t>(s.integer(2)), s.real(3), s.real(4)});
    return rows;
}

double DoseReader::week_energy_pa2s(int64_t now) const { return sum_week(db_, path_, now); }

std::optional<int64_t> DoseReader::last_second() const { return read_state(db_, path_, kLastSecond); }

}  // namespace ovra::dose
