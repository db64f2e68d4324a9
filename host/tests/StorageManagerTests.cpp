#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/StorageDatabase.hpp"
#include "host/StorageManager.hpp"
#include "host/tests/StoreDamage.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace storage_manager_tests {

namespace {

class StorageManagerTest : public qvtest::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        dir = root / "store";
    }

    // A store as a freshly started process finds it.
    std::unique_ptr<StorageManager> open(const std::string& domain = "app") const {
        auto s = std::make_unique<StorageManager>(domain);
        s->setRootPath(dir);
        return s;
    }

    // Runs `body` in a child process; returns its pid.
    static pid_t spawn(const std::function<void()>& body) {
        pid_t pid = ::fork();
        if (pid == 0) {
            body();
            ::_exit(0);
        }
        return pid;
    }

    static int waitFor(pid_t pid) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return status;
    }

    std::filesystem::path dir;
};

TEST_F(StorageManagerTest, ValuesWrittenByOneProcessAreReadByTheNext) {
    const std::string withNul("a\0b", 3);
    const pid_t child = spawn([&] {
        auto s = open();
        s->setItemPersistent("kept", "1");
        s->setItemPersistent("gone", "2");
        s->removeItem("gone");
        s->setItemPersistent(withNul, withNul);
        s->setItem("unsaved", "x");  // never committed: the process ends first
        auto other = open("other");
        other->setItemPersistent("kept", "other's");
    });
    const int status = waitFor(child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    auto s = open();
    EXPECT_EQ(s->getAllKeys(), (std::vector<std::string>{withNul, "kept"}));
    EXPECT_EQ(s->getItem("kept"), "1");
    EXPECT_EQ(s->getItem(withNul), withNul);
    EXPECT_EQ(open("other")->getItem("kept"), "other's");

    // A cleared domain stays cleared, other domains keep their entries.
    s->clear();
    EXPECT_EQ(open()->length(), 0);
    EXPECT_EQ(open("other")->length(), 1);
}

TEST_F(StorageManagerTest, KilledDuringABurstOfWritesLeavesAPrefix) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const std::string value(3000, 'v');  // each write spans pages of the file
    const pid_t child = spawn([&] {
        auto s = open();
        for (int i = 0;; ++i) {
            s->setItemPersistent("k" + std::to_string(100000 + i), value + std::to_string(i));
            if (i == 40) {
                char c = 1;
                if (::write(ready[1], &c, 1) != 1) ::_exit(2);
            }
        }
    });
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);  // well into the burst
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    const int status = waitFor(child);
    ASSERT_TRUE(WIFSIGNALED(status));

    auto s = open();
    const auto keys = s->getAllKeys();
    ASSERT_GE(keys.size(), 41u);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        ASSERT_EQ(keys[i], "k" + std::to_string(100000 + i));  // no gap
        ASSERT_EQ(s->getItem(keys[i]), value + std::to_string(i));
    }
    EXPECT_TRUE(s->setItemPersistent("after", "ok"));

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir / StorageManager::kFileName).c_str(), &db), SQLITE_OK);
    std::string check;
    sqlite3_exec(
        db, "PRAGMA integrity_check",
        [](void* out, int, char** v, char**) {
            *static_cast<std::string*>(out) = v[0] ? v[0] : "";
            return 0;
        },
        &check, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(check, "ok");
}

TEST_F(StorageManagerTest, JSONStoreIsImportedOnce) {
    std::filesystem::create_directories(dir);
    auto writeJSON = [&](const nlohmann::json& doc) { std::ofstream(dir / StorageManager::kJSONFileName) << doc.dump(); };
    // A row already committed is newer than the file (a start that stopped
    // between the import and the file's removal).
    {
        auto db = StorageDatabase::open(dir / StorageManager::kFileName);
        ASSERT_TRUE(db);
        db->put("app", "a", "from the database");
    }
    writeJSON({{"domain", "app"}, {"items", {{"a", "json"}, {"b", "json"}, {"n", 5}}}});
    std::ofstream(dir / ".qvstorage.json.Ab12Cd") << "{\"half";  // a write cut short
    std::ofstream(dir / "keep.json") << "{}";

    auto first = std::make_unique<StorageManager>("app");
    first->setItem("c", "set before the root");
    first->setRootPath(dir);
    EXPECT_EQ(first->getItem("a"), "from the database");
    EXPECT_EQ(first->getItem("b"), "json");
    EXPECT_EQ(first->getItem("c"), "set before the root");
    EXPECT_EQ(first->length(), 3);  // the number is not a text
    EXPECT_FALSE(std::filesystem::exists(dir / StorageManager::kJSONFileName));
    EXPECT_FALSE(std::filesystem::exists(dir / ".qvstorage.json.Ab12Cd"));
    EXPECT_TRUE(std::filesystem::exists(dir / "keep.json"));

    // A later start does not import again: changes made since stay.
    first->setItemPersistent("b", "changed");
    first.reset();
    auto next = open();
    EXPECT_EQ(next->getItem("b"), "changed");
    EXPECT_EQ(next->getItem("c"), "set before the root");
}

// A store SQLite finds not a database or corrupt is kept aside with its
// companions and replaced, so writes persist again.
TEST_F(StorageManagerTest, ADamagedStoreIsKeptAsideAndReplacedAtStart) {
    std::filesystem::create_directories(dir);
    const auto file = dir / StorageManager::kFileName;
    const auto readAll = [](const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string junk(8192, 'x');

    // Damaged while running: the write that cannot reach it answers failure,
    // the page still sees its value.
    auto running = open();
    ASSERT_TRUE(running->setItemPersistent("old", "1"));
    ASSERT_TRUE(qvtest::damageStoreFile(file));
    EXPECT_FALSE(running->setItemPersistent("k", "v"));
    EXPECT_EQ(running->getItem("k"), "v");
    running.reset();

    // The next start keeps it aside and writes persist again.
    auto next = open();
    EXPECT_EQ(readAll(dir / "storage.sqlite3.damaged-1").substr(0, junk.size()), junk);
    EXPECT_TRUE(next->setItemPersistent("new", "2"));
    EXPECT_TRUE(next->removeItem("new") && next->setItemPersistent("new", "3"));
    next.reset();
    auto third = open();
    EXPECT_EQ(third->getItem("new"), "3");
    EXPECT_EQ(third->getAllKeys(), std::vector<std::string>{"new"});
    third.reset();

    // Damaged between runs, with a write-ahead log: both are kept, beside
    // the first damaged copy.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << junk;
    std::ofstream(file.string() + "-wal", std::ios::binary | std::ios::trunc) << "wal bytes";
    EXPECT_TRUE(open()->setItemPersistent("after", "4"));
    EXPECT_EQ(readAll(dir / "storage.sqlite3.damaged-2"), junk);
    EXPECT_EQ(readAll(dir / "storage.sqlite3.damaged-2-wal"), "wal bytes");
    EXPECT_TRUE(std::filesystem::exists(dir / "storage.sqlite3.damaged-1"));
    EXPECT_EQ(open()->getItem("after"), "4");
}

TEST_F(StorageManagerTest, AStoreThatCannotBeOpenedIsLeftAlone) {
    // Not a damage: SQLite cannot open a directory at all.
    std::filesystem::create_directories(dir / StorageManager::kFileName);
    auto s = open();
    EXPECT_FALSE(s->setItemPersistent("k", "v"));
    EXPECT_EQ(s->getItem("k"), "v");
    EXPECT_TRUE(std::filesystem::is_directory(dir / StorageManager::kFileName));
    EXPECT_FALSE(std::filesystem::exists(dir / "storage.sqlite3.damaged-1"));
}

}  // namespace

}  // namespace storage_manager_tests
