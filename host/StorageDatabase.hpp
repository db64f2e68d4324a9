#pragma once
// The SQLite database behind the key-value stores: one table of
// (domain, key, value) in WAL mode, statements prepared once and kept for
// the life of the connection. Not thread-safe: `StorageManager` holds its
// lock around every call.
//
// Durability: synchronous=FULL. In WAL mode NORMAL already survives a killed
// process, but a commit made just before a power cut may be lost; the page
// has been told its value is stored, and the earlier file store synced every
// write, so each commit here is synced too (one fsync of the WAL per write).
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

class StorageDatabase {
public:
    // The table every store shares; the benchmark's plain inserts use the same.
    static constexpr const char* kSchema =
        "CREATE TABLE IF NOT EXISTS items("
        "domain TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL, "
        "PRIMARY KEY(domain, key)) WITHOUT ROWID";

    // Opens (creating when missing) the database at `path`; nothing when the
    // file cannot be opened or is not a database. When SQLite finds the file
    // not a database or corrupt (not when it is busy, locked, unreadable or
    // an I/O error), `keepDamaged` is called while the file is still open
    // (closing it may delete its write-ahead log); when it answers true (it
    // moved the files away) a fresh database is made at `path`.
    static std::unique_ptr<StorageDatabase> open(const std::filesystem::path& path,
                                                 const std::function<bool()>& keepDamaged = {});
    ~StorageDatabase();
    StorageDatabase(const StorageDatabase&) = delete;
    StorageDatabase& operator=(const StorageDatabase&) = delete;

    // Each of these is one transaction unless called inside `begin`/`commit`.
    bool put(const std::string& domain, const std::string& key, const std::string& value);
    // Stores the pair only when the key has no value yet (imports).
    bool putIfAbsent(const std::string& domain, const std::string& key, const std::string& value);
    bool remove(const std::string& domain, const std::string& key);
    bool removeAll(const std::string& domain);
    // Every entry of a domain; nothing when the read failed.
    std::optional<std::vector<std::pair<std::string, std::string>>> entries(const std::string& domain);

    bool begin();
    bool commit();
    void rollback();

    // Whether the last failed call failed because the file is not a database
    // or is corrupt.
    bool lastFailureIsDamage() const;

private:
    struct StatementDeleter {
        void operator()(sqlite3_stmt* s) const;
    };
    struct ConnectionDeleter {
        void operator()(sqlite3* db) const;
    };
    using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

    StorageDatabase() = default;
    Statement prepare(const char* sql);
    bool exec(const char* sql);
    // Binds the texts in order, runs the statement to its end and resets it.
    bool run(sqlite3_stmt* stmt, std::initializer_list<const std::string*> texts);

    // Declared first so that it is destroyed last, after every statement.
    std::unique_ptr<sqlite3, ConnectionDeleter> db_;
    int lastFailure_ = 0;  // SQLite's code for the last failed call
    Statement put_, putIfAbsent_, remove_, removeAll_, entries_, begin_, commit_, rollback_;
};
