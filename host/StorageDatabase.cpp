/*
 * Wraps one SQLite connection and the statements prepared on it. `open` configures the connection,
 * creates the table and prepares every statement, and hands out an object only if all of that
 * worked. Writes and transaction control go through `run`, which leaves its statement ready for
 * the next call, while `entries` steps its own query row by row. Failure codes are kept in
 * `lastFailure_`, from which callers learn whether the file is damaged.
 */
#include "host/StorageDatabase.hpp"

#include <sqlite3.h>

#include "host/SLVLog.hpp"

namespace {
void logError(const std::string& text) { SLVLOG::shared().write("[ERROR] : storage: " + text); }

bool isDamage(int code) {
    // Extended codes keep the primary code in the low byte: SQLITE_CORRUPT_VTAB is 267, and 267 &
    // 0xff is 11, SQLITE_CORRUPT.
    const int primary = code & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}
}  // namespace

void StorageDatabase::StatementDeleter::operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
void StorageDatabase::ConnectionDeleter::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

std::unique_ptr<StorageDatabase> StorageDatabase::open(const std::filesystem::path& path,
                                                       const std::function<bool()>& keepDamaged) {
    std::unique_ptr<StorageDatabase> self(new StorageDatabase());
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    self->db_.reset(raw);  // a failed open still hands back a handle to close
    if (rc != SQLITE_OK) {
        logError("cannot open " + path.string() + ": " + sqlite3_errstr(rc));
        return nullptr;
    }
    sqlite3_extended_result_codes(raw, 1);
    // Another process (a second instance, a test) may hold the write lock
    // for a moment.
    sqlite3_busy_timeout(raw, 5000);
    // The first statement that reads the file tells whether it is a database.
    if (!self->exec("PRAGMA journal_mode=WAL") || !self->exec("PRAGMA synchronous=FULL") ||
        !self->exec(kSchema)) {
        logError(path.string() + " is not a usable database: " + sqlite3_errmsg(raw));
        // The steps above stop at the first failure, so the recorded code belongs to the statement
        // that failed.
        if (!self->lastFailureIsDamage() || !keepDamaged || !keepDamaged()) return nullptr;
        // Closes the old connection before the path is opened again. The second `open` gets no
        // callback, so a further failure returns null instead of recursing again.
        self.reset();
        return open(path);
    }
    // Prepared after the schema has run, since SQLite resolves table names while preparing and
    // would reject `items` in a new file. REPLACE and IGNORE both act on the (domain, key) primary
    // key.
    self->put_ = self->prepare("INSERT OR REPLACE INTO items(domain, key, value) VALUES(?, ?, ?)");
    self->putIfAbsent_ = self->prepare("INSERT OR IGNORE INTO items(domain, key, value) VALUES(?, ?, ?)");
    self->remove_ = self->prepare("DELETE FROM items WHERE domain = ? AND key = ?");
    self->removeAll_ = self->prepare("DELETE FROM items WHERE domain = ?");
    self->entries_ = self->prepare("SELECT key, value FROM items WHERE domain = ?");
    // IMMEDIATE takes the write lock at the start, so waiting for another writer happens here
    // rather than at the first write inside the transaction.
    self->begin_ = self->prepare("BEGIN IMMEDIATE");
    self->commit_ = self->prepare("COMMIT");
    self->rollback_ = self->prepare("ROLLBACK");
    for (const auto* s : {&self->put_, &self->putIfAbsent_, &self->remove_, &self->removeAll_, &self->entries_,
                          &self->begin_, &self->commit_, &self->rollback_})
        if (!*s) return nullptr;
    return self;
}

StorageDatabase::~StorageDatabase() = default;

StorageDatabase::Statement StorageDatabase::prepare(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
        logError(std::string("cannot prepare statement: ") + sqlite3_errmsg(db_.get()));
        sqlite3_finalize(stmt);
        return nullptr;
    }
    return Statement(stmt);
}

bool StorageDatabase::exec(const char* sql) {
    const int rc = sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr);
    // A success does not clear the code, so `lastFailureIsDamage` is meaningful only right after a
    // failed call.
    if (rc != SQLITE_OK) lastFailure_ = rc;
    return rc == SQLITE_OK;
}

// True only when the statement ran to its end. That includes a delete that matched no row and an
// insert ignored because the key exists.
bool StorageDatabase::run(sqlite3_stmt* stmt, std::initializer_list<const std::string*> texts) {
    int index = 1;
    bool ok = true;
    // Lengths are explicit: keys and values may hold NUL characters.
    for (const std::string* t : texts)
        ok = ok && sqlite3_bind_text(stmt, index++, t->data(), static_cast<int>(t->size()), SQLITE_STATIC) == SQLITE_OK;
    int rc = ok ? sqlite3_step(stmt) : SQLITE_ERROR;
    if (rc != SQLITE_DONE && ok) {
        logError(std::string("write failed: ") + sqlite3_errmsg(db_.get()));
        lastFailure_ = rc;
    }
    // Runs after failures too, because a statement must be reset before it can be bound again. The
    // error text is read before this.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    return rc == SQLITE_DONE;
}

bool StorageDatabase::put(const std::string& domain, const std::string& key, const std::string& value) {
    return run(put_.get(), {&domain, &key, &value});
}

bool StorageDatabase::putIfAbsent(const std::string& domain, const std::string& key, const std::string& value) {
    return run(putIfAbsent_.get(), {&domain, &key, &value});
}

bool StorageDatabase::remove(const std::string& domain, const std::string& key) {
    return run(remove_.get(), {&domain, &key});
}

bool StorageDatabase::removeAll(const std::string& domain) { return run(removeAll_.get(), {&domain}); }

std::optional<std::vector<std::pair<std::string, std::string>>> StorageDatabase::entries(const std::string& domain) {
    sqlite3_stmt* stmt = entries_.get();
    std::vector<std::pair<std::string, std::string>> out;
    if (sqlite3_bind_text(stmt, 1, domain.data(), static_cast<int>(domain.size()), SQLITE_STATIC) != SQLITE_OK)
        return std::nullopt;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        auto text = [stmt](int col) {
            // The text is fetched before its byte count, as fetching may convert the value and
            // change its length.
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
            return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, col))) : std::string();
        };
        out.emplace_back(text(0), text(1));
    }
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    // Rows read before a failure are discarded, so a partial list is not taken for the whole
    // domain. A domain without rows gives an empty list instead.
    if (rc != SQLITE_DONE) {
        lastFailure_ = rc;
        return std::nullopt;
    }
    return out;
}

bool StorageDatabase::lastFailureIsDamage() const { return isDamage(lastFailure_); }

bool StorageDatabase::begin() { return run(begin_.get(), {}); }
bool StorageDatabase::commit() { return run(commit_.get(), {}); }
void StorageDatabase::rollback() {
    // SQLite ends the transaction itself after some errors. Autocommit is then on again, and a
    // ROLLBACK would fail and overwrite `lastFailure_`.
    if (!sqlite3_get_autocommit(db_.get())) run(rollback_.get(), {});
}
