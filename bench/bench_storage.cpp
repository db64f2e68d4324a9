// Key-value storage: page setItem calls into a store that already holds
// N keys, against bare SQLite inserts of the same rows into a database of
// the same table holding the same N rows, with the same journal mode and
// synchronous setting. Each write is one committed transaction on both sides.
// The writes go in blocks, ours and the anchor's alternating (the order flips
// every block); afterwards both databases must hold the same rows.
//   bench_storage [--keys=10000,20000] [--writes=10000] [--block=1000]
// Prints, per size, one line:
//   RATIO storage setItem, <N> keys before: <ratio> (goal <= 1.5) met|MISSED ...
// and exits non-zero when it could not run or the stores disagree.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/PGPlugin.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/StorageDatabase.hpp"
#include "host/StorageManager.hpp"
#include "platform/ObjectRuntime.hpp"
#include "platform/Sandbox.hpp"
#include "plugins/page/PagePlugins.hpp"

namespace {

constexpr double kGoal = 1.5;
const char* const kDomain = "bench.app";

// "--name=a,b,c" as numbers; `fallback` when absent. Other arguments are
// left to other benchmarks run with the same command line.
std::vector<long> listArg(int argc, char** argv, const std::string& name, std::vector<long> fallback) {
    const std::string prefix = "--" + name + "=";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind(prefix, 0) != 0) continue;
        std::vector<long> out;
        std::size_t pos = prefix.size();
        while (pos <= a.size()) {
            const std::size_t comma = std::min(a.find(',', pos), a.size());
            char* end = nullptr;
            const std::string part = a.substr(pos, comma - pos);
            const long v = std::strtol(part.c_str(), &end, 10);
            if (part.empty() || *end != '\0' || v <= 0) {
                std::fprintf(stderr, "bad value in %s\n", a.c_str());
                std::exit(2);
            }
            out.push_back(v);
            pos = comma + 1;
        }
        return out;
    }
    return fallback;
}

std::string keyOf(const char* prefix, long i) { return prefix + std::to_string(100000000 + i); }
std::string valueOf(long i) { return "value of entry " + std::to_string(i) + " for the storage benchmark"; }

// The anchor: a plain SQLite database, one prepared INSERT per write.
class BareStore {
public:
    explicit BareStore(const std::filesystem::path& path) {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) fail("open");
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=FULL");
        exec(StorageDatabase::kSchema);
        if (sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO items(domain, key, value) VALUES(?, ?, ?)", -1, &insert_,
                               nullptr) != SQLITE_OK)
            fail("prepare");
    }
    ~BareStore() {
        sqlite3_finalize(insert_);
        sqlite3_close(db_);
    }
    void insert(const std::string& key, const std::string& value) {
        sqlite3_bind_text(insert_, 1, kDomain, -1, SQLITE_STATIC);
        sqlite3_bind_text(insert_, 2, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert_, 3, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
        if (sqlite3_step(insert_) != SQLITE_DONE) fail("insert");
        sqlite3_reset(insert_);
    }
    void exec(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(sql);
    }

private:
    void fail(const char* what) {
        std::fprintf(stderr, "bare store: %s: %s\n", what, db_ ? sqlite3_errmsg(db_) : "no database");
        std::exit(1);
    }
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
};

// Every row of a database, in order, as one text.
std::string dumpRows(const std::filesystem::path& path) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_exec(
            db, "SELECT domain, key, value FROM items ORDER BY domain, key",
            [](void* text, int n, char** values, char**) {
                auto& s = *static_cast<std::string*>(text);
                for (int i = 0; i < n; ++i) (s += values[i] ? values[i] : "") += '\t';
                s += '\n';
                return 0;
            },
            &out, nullptr);
    }
    sqlite3_close(db);
    return out;
}

double seconds(const std::chrono::steady_clock::duration& d) { return std::chrono::duration<double>(d).count(); }

// One size: returns false when the two stores disagree.
bool runSize(const std::filesystem::path& dir, long keys, long writes, long block) {
    using clock = std::chrono::steady_clock;
    const auto oursDir = dir / ("ours-" + std::to_string(keys));
    const auto bareDir = dir / ("bare-" + std::to_string(keys));
    std::filesystem::create_directories(oursDir);
    std::filesystem::create_directories(bareDir);

    // Our side: the page's Storage plugin over the application's store.
    StorageManager::resetForTesting();
    auto ctx = std::make_shared<SLVCoreAppContext>();
    ctx->appInfo().appID = kDomain;
    ctx->appInfo().dataPath = oursDir;
    auto plugin = std::dynamic_pointer_cast<PGPlugin>(platform::classFromString("PGNStorage")->createInstance());
    plugin->initWithWebView(nullptr, ctx);
    plugin->onAppStarted(nlohmann::json::object());
    auto store = StorageManager::storageWithDomain(kDomain);
    for (long i = 0; i < keys; ++i) store->setItem(keyOf("k", i), valueOf(i));
    if (!store->serialize()) {
        std::fprintf(stderr, "could not fill the store\n");
        return false;
    }
    BareStore bare(bareDir / "bare.sqlite3");
    bare.exec("BEGIN");
    for (long i = 0; i < keys; ++i) bare.insert(keyOf("k", i), valueOf(i));
    bare.exec("COMMIT");

    // The page calls are made before the clock runs, as the driver hands
    // them over parsed.
    std::vector<PGMethod> calls;
    std::vector<std::pair<std::string, std::string>> rows;
    calls.reserve(static_cast<std::size_t>(writes));
    rows.reserve(static_cast<std::size_t>(writes));
    for (long i = 0; i < writes; ++i) {
        rows.emplace_back(keyOf("w", i), valueOf(keys + i));
        calls.emplace_back(nlohmann::json::array({rows.back().first, rows.back().second}));
    }

    clock::duration ours{}, anchor{};
    bool ok = true;
    for (long start = 0, round = 0; start < writes; start += block, ++round) {
        const long end = std::min(writes, start + block);
        auto runOurs = [&] {
            const auto t0 = clock::now();
            for (long i = start; i < end; ++i)
                ok = plugin->callPageMethod("setItem", calls[static_cast<std::size_t>(i)]) == SyncResult::ofBool(true) && ok;
            ours += clock::now() - t0;
        };
        auto runBare = [&] {
            const auto t0 = clock::now();
            for (long i = start; i < end; ++i) bare.insert(rows[static_cast<std::size_t>(i)].first, rows[static_cast<std::size_t>(i)].second);
            anchor += clock::now() - t0;
        };
        if (round % 2 == 0) runOurs(), runBare();
        else runBare(), runOurs();
    }
    plugin.reset();
    store.reset();
    StorageManager::resetForTesting();  // closes our database

    const bool same = ok && dumpRows(oursDir / StorageManager::kFileName) == dumpRows(bareDir / "bare.sqlite3");
    if (!same) std::printf("DISAGREE storage setItem, %ld keys before: the stores hold different rows\n", keys);
    const double o = seconds(ours), a = seconds(anchor);
    const double ratio = a > 0 ? o / a : 0;
    std::printf("RATIO storage setItem, %ld keys before: %.3f (goal <= %.2f) %s  %.1f us a write against %.1f us "
                "bare, %ld writes\n",
                keys, ratio, kGoal, ratio <= kGoal ? "met" : "MISSED", o / writes * 1e6, a / writes * 1e6, writes);
    std::fflush(stdout);
    return same;
}

}  // namespace

int main(int argc, char** argv) {
    const auto sizes = listArg(argc, argv, "keys", {10000, 20000});
    const long writes = listArg(argc, argv, "writes", {10000}).front();
    const long block = listArg(argc, argv, "block", {1000}).front();
    registerPagePlugins();
    auto& sandbox = platform::Sandbox::shared();
    const auto dir = sandbox.useTemporaryRoot() / "bench-storage";
    bool ok = true;
    for (long keys : sizes) ok = runSize(dir, keys, writes, block) && ok;
    sandbox.removeTemporaryRoot();
    return ok ? 0 : 1;
}
