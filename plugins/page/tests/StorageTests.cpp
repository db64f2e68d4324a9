/*
 * Calls the storage plugin as a page would and checks its direct answers, its callbacks and what
 * ends up on disk. Starting the plugin also imports legacy files, a property list or an enciphered
 * archive, so those must be written before the start. The open stores are held by StorageManager
 * for the whole process and are shared by plugin instances. resetForTesting drops them, so a value
 * read after it and a new start must have come from the file.
 */
#include <filesystem>
#include <fstream>

#include "host/QVAESExtensions.hpp"
#include "host/tests/StoreDamage.hpp"
#include "platform/KeyedArchive.hpp"
#include "platform/PropertyList.hpp"
#include "plugins/page/PGNStorage.hpp"
#include "plugins/page/tests/PageServicesFixture.hpp"

namespace storage_tests {

using nlohmann::json;
using qvtest::PageServicesTest;

namespace {

class StorageTest : public PageServicesTest {
protected:
    // Creates the plugin and runs its start step, which is where legacy files are imported; a
    // plugin that was only made would not have looked for them.
    std::shared_ptr<PGNStorage> started(std::shared_ptr<SLVCoreAppContext> c = nullptr,
                                        std::shared_ptr<SLVCoreAppFrame> f = nullptr) {
        auto p = make<PGNStorage>("PGNStorage", f, c);
        p->onAppStarted(json::object());
        return p;
    }
    std::filesystem::path data() const { return ctx->appInfo().dataPath; }
    void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
        // The stream is a temporary, so it is flushed and closed at the end of the statement and
        // the file is complete before a plugin reads it. Binary mode keeps newline bytes
        // unchanged.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
};

// A found value is prefixed with "string:" and a missing one is answered as "null:". Only text is
// stored: the number 5 or a missing value gives false and leaves no entry, which is why the length
// is 1 afterwards.
TEST_F(StorageTest, SynchronousAnswersKeepTheirRawShapes) {
    auto s = started();
    EXPECT_EQ(call(*s, "setItem", {"k", "v"}), SyncResult::ofBool(true));
    EXPECT_EQ(call(*s, "setItem", {"n", 5}), SyncResult::ofBool(false));
    EXPECT_EQ(call(*s, "setItem", {"only-key"}), SyncResult::ofBool(false));
    EXPECT_EQ(call(*s, "getItem", {"k"}), SyncResult::ofText("string:v"));
    EXPECT_EQ(call(*s, "getItem", {"n"}), SyncResult::ofText("null:"));
    EXPECT_EQ(call(*s, "getItem", {7}), SyncResult::ofText("null:"));
    EXPECT_EQ(call(*s, "getLength"), SyncResult::ofInt(1));
    EXPECT_EQ(call(*s, "getAllKeys"), SyncResult::ofArray(json{"k"}));
    EXPECT_EQ(call(*s, "removeItem", {7}), SyncResult::ofBool(false));
    EXPECT_EQ(call(*s, "removeItem", {"k"}), SyncResult::ofBool(true));
    EXPECT_EQ(call(*s, "getItem", {"k"}), SyncResult::ofText("null:"));
    call(*s, "setItem", {"a", "1"});
    EXPECT_EQ(call(*s, "clear"), SyncResult::ofBool(true));
    EXPECT_EQ(call(*s, "getLength"), SyncResult::ofInt(0));
}

// No index counts as 0, and the text "1" is read as the number 1. With two keys, -1 and 2 are out
// of range and answer null. 1e300 and NaN have to be caught before a cast, because converting them
// to an integer type is undefined.
TEST_F(StorageTest, KeyIndexIsBoundsChecked) {
    auto s = started();
    call(*s, "setItem", {"a", "1"});
    call(*s, "setItem", {"b", "2"});
    const std::vector<std::pair<json, SyncResult>> cases = {
        {json::array(), SyncResult::ofString("a")},   {json{0}, SyncResult::ofString("a")},
        {json{1}, SyncResult::ofString("b")},         {json{"1"}, SyncResult::ofString("b")},
        {json{-1}, SyncResult::ofNull()},             {json{2}, SyncResult::ofNull()},
        {json{1e300}, SyncResult::ofNull()},          {json{std::nan("")}, SyncResult::ofNull()},
    };
    // The braces make json{1} the argument list [1], not the bare number.
    for (const auto& [args, expected] : cases) EXPECT_EQ(call(*s, "key", args), expected) << args.dump();
}

TEST_F(StorageTest, SyncexecReachesOnlyTheStorageFamily) {
    auto s = started();
    call(*s, "setItem", {"k", "v"});
    EXPECT_EQ(call(*s, "SyncexecMethod", {"getItem", {"k"}}), SyncResult::ofText("string:v"));
    // The asynchronous method called this way answers directly with the bare value, without the
    // "string:" prefix. Its first argument is still the callback id, so the key comes second.
    EXPECT_EQ(call(*s, "SyncexecMethod", {"getItemAsync", {"cb", "k"}}), SyncResult::ofText("v"));
    EXPECT_EQ(call(*s, "SyncexecMethod", {"getLength"}), SyncResult::ofInt(1));
    // Arguments that are not an array count as none, so key falls back to index 0.
    EXPECT_EQ(call(*s, "SyncexecMethod", {"key", "not-an-array"}), SyncResult::ofString("k"));
    // Names outside the "JSNStorage_" family, or unknown, answer nothing.
    for (const char* name : {"getAllKeys", "clearAsync", "SyncexecMethod", "getItem:", ""})
        EXPECT_TRUE(call(*s, "SyncexecMethod", {name, json::array()}).isNone()) << name;
    EXPECT_TRUE(call(*s, "SyncexecMethod", {5}).isNone());
    // The entry is still there, so none of the refused names ran, clearAsync among them.
    EXPECT_EQ(call(*s, "getLength"), SyncResult::ofInt(1));
}

TEST_F(StorageTest, AsynchronousAnswers) {
    auto s = started();
    // This value looks just like the synchronous answer for a missing key. The asynchronous form
    // can tell them apart, since a missing key fails with status 2.
    call(*s, "setItem", {"nul", "null:"});
    call(*s, "setItem", {"k", "v"});
    struct Case {
        const char* method;
        json args;
        int status;
        json payload;
    };
    const json failed = {{"code", -1}, {"message", "failed"}};
    // The rows build on each other: x is stored by one and removed by a later one, so the final
    // key list holds just k and nul. They come back in key order, although nul was stored first.
    const std::vector<Case> cases = {
        {"getItemAsync", {"c", "k"}, 1, {{"data", "v"}}},
        {"getItemAsync", {"c", "nul"}, 1, {{"data", "null:"}}},  // a value, not absence
        {"getItemAsync", {"c", "missing"}, 2, failed},
        {"getItemAsync", {"c", 3}, 2, failed},
        {"getItemAsync", {"c"}, 2, failed},
        {"setItemAsync", {"c", "x", "1"}, 1, json::object()},
        {"setItemAsync", {"c", "y", 5}, 2, failed},  // nothing stored: not a success
        {"setItemAsync", {"c", "y"}, 2, failed},
        {"removeItemAsync", {"c", "x"}, 1, json::object()},
        {"removeItemAsync", {"c", 5}, 2, failed},
        {"removeItemAsync", {"c"}, 2, failed},
        {"getAllKeysAsync", {"c"}, 1, {{"keys", {"k", "nul"}}}},
    };
    for (const auto& c : cases) {
        // Cleared for each row, so exactly one answer has to come from that row's call.
        clearCallbacks();
        call(*s, c.method, c.args);
        ASSERT_EQ(callbacks().size(), 1u) << c.method << c.args.dump();
        EXPECT_EQ(callbacks()[0].callbackId, "c");
        EXPECT_EQ(callbacks()[0].status, c.status) << c.method << c.args.dump();
        EXPECT_EQ(callbacks()[0].payload, c.payload) << c.method << c.args.dump();
    }
    // The failed setItemAsync must not have written y, and x went with its removal.
    EXPECT_EQ(call(*s, "getItem", {"y"}), SyncResult::ofText("null:"));
    EXPECT_EQ(call(*s, "getItem", {"x"}), SyncResult::ofText("null:"));
}

TEST_F(StorageTest, ClearAsyncClearsAndAnswersOnce) {
    auto s = started();
    // The second round shows that an extra argument changes nothing. The entry is stored anew each
    // time so that there is something to clear.
    for (const json& args : {json{"c"}, json{"c", "extra"}}) {
        call(*s, "setItem", {"k", "v"});
        clearCallbacks();
        call(*s, "clearAsync", args);
        ASSERT_EQ(callbacks().size(), 1u) << args.dump();
        EXPECT_EQ(callbacks()[0].status, 1);
        EXPECT_EQ(callbacks()[0].payload, json::object());
        EXPECT_EQ(call(*s, "getLength"), SyncResult::ofInt(0));
    }
}

TEST_F(StorageTest, ValuesSurviveOtherInstancesAndARestart) {
    auto a = started();
    auto other = ctx->appWindow().createFrame("b.html", json::object(), "page2");
    // The second plugin sits on another page of the same application and sees the value without a
    // restart, because both use one store.
    auto b = started(nullptr, other);
    call(*a, "setItem", {"k", "v"});
    EXPECT_EQ(call(*b, "getItem", {"k"}), SyncResult::ofText("string:v"));

    // Another application keeps its own store.
    auto otherApp = makeContext("app.other");
    auto c = started(otherApp, otherApp->appWindow().createFrame("i.html", json::object(), "x"));
    EXPECT_EQ(call(*c, "getItem", {"k"}), SyncResult::ofText("null:"));

    StorageManager::resetForTesting();  // the process restarts
    // The reset dropped the entries held in memory, so this answer comes from the file.
    auto d = started();
    EXPECT_EQ(call(*d, "getItem", {"k"}), SyncResult::ofText("string:v"));
}

TEST_F(StorageTest, WritesThatDoNotReachADamagedStoreAnswerFailure) {
    auto s = started();
    call(*s, "setItem", {"k", "v"});
    // The file is damaged after the store was opened, so the running plugin meets the damage only
    // when it writes. If the damage could not be done, the checks below would mean nothing, hence
    // the fatal assertion.
    ASSERT_TRUE(qvtest::damageStoreFile(data() / StorageManager::kFileName));
    EXPECT_EQ(call(*s, "setItem", {"a", "1"}), SyncResult::ofBool(false));
    EXPECT_EQ(call(*s, "removeItem", {"k"}), SyncResult::ofBool(false));
    EXPECT_EQ(call(*s, "clear"), SyncResult::ofBool(false));
    clearCallbacks();
    call(*s, "setItemAsync", {"c", "b", "2"});
    call(*s, "clearAsync", {"d"});
    ASSERT_EQ(callbacks().size(), 2u);
    // Both asynchronous calls must report the failure too, not just the direct ones above.
    for (const auto& answer : callbacks()) EXPECT_EQ(answer.status, 2) << answer.callbackId;

    // The next start replaces the store, and writes persist again.
    StorageManager::resetForTesting();
    auto next = started();
    EXPECT_EQ(call(*next, "setItem", {"a", "1"}), SyncResult::ofBool(true));
    // Another restart, so that the entry is read from the replaced file and not from memory.
    StorageManager::resetForTesting();
    EXPECT_EQ(call(*started(), "getItem", {"a"}), SyncResult::ofText("string:1"));
}

TEST_F(StorageTest, CloseWritesTheStoreOfAnApplicationWithoutAnId) {
    auto anon = makeContext("");
    auto s = started(anon, anon->appWindow().createFrame("i.html", json::object(), "x"));
    EXPECT_EQ(s->domain(), "");
    // An entry held in memory only reaches the file on close.
    StorageManager::storageWithDomain("")->setItem("k", "v");
    // The close has to come before the reset, which would otherwise drop the entry while it exists
    // only in memory.
    s->onAppClose();
    StorageManager::resetForTesting();
    auto again = started(anon, anon->appWindow().createFrame("i.html", json::object(), "y"));
    EXPECT_EQ(call(*again, "getItem", {"k"}), SyncResult::ofText("string:v"));
}

// Both property list formats go through the same import. Of the three entries only the two texts
// are taken over, because the store holds text alone.
TEST_F(StorageTest, PropertyListMigrationImportsKeyToValueOnce) {
    const json legacy = {{"user", "ann"}, {"theme", "dark"}, {"count", 3}};
    for (bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "xml");
        StorageManager::resetForTesting();
        // The second round has to start from an empty store, or "user" would be found without any
        // import. The -wal file goes too, because SQLite would replay changes left in it. The
        // reset comes first so that the store is no longer in use, and removing a file that does
        // not exist is no error.
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(data() / (std::string(StorageManager::kFileName) + suffix));
        if (binary) writeFile(data() / "storage.plist", *platform::writeBinaryPropertyList(legacy));
        else {
            auto xml = *platform::writeXMLPropertyList(legacy);
            writeFile(data() / "storage.plist", std::vector<std::uint8_t>(xml.begin(), xml.end()));
        }
        auto s = started();
        EXPECT_EQ(call(*s, "getItem", {"user"}), SyncResult::ofText("string:ann"));
        EXPECT_EQ(call(*s, "getItem", {"theme"}), SyncResult::ofText("string:dark"));
        EXPECT_EQ(call(*s, "getLength"), SyncResult::ofInt(2));  // the number is skipped
        EXPECT_FALSE(std::filesystem::exists(data() / "storage.plist"));
        // Imported entries are on disk before the legacy file went away.
        StorageManager::resetForTesting();
        auto again = started();
        EXPECT_EQ(call(*again, "getItem", {"user"}), SyncResult::ofText("string:ann"));
    }
}

// The two failures are told apart by whether the file could be read. Content that was read but
// makes no sense is removed, while a file that could not be read may still hold the user's data
// and is kept.
TEST_F(StorageTest, PropertyListMigrationFailures) {
    // Undecodable: holds nothing and is removed.
    writeFile(data() / "storage.plist", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'l', 'i', 's', 't'});
    auto s = started();
    EXPECT_EQ(call(*s, "getLength"), SyncResult::ofInt(0));
    EXPECT_FALSE(std::filesystem::exists(data() / "storage.plist"));

    // Unreadable: stays for a later start.
    StorageManager::resetForTesting();
    // A directory with the expected name exists but cannot be read as a file, which produces the
    // read failure without changing permissions.
    std::filesystem::create_directory(data() / "storage.plist");
    started();
    EXPECT_TRUE(std::filesystem::exists(data() / "storage.plist"));
}

}  // namespace

namespace {

// Archives first and enciphers second, with the plugin's own key, so the import has to undo the
// two steps in the opposite order.
std::vector<std::uint8_t> encipheredArchive(const json& dict) {
    auto archive = platform::KeyedArchiver::archivedData(dict);
    return *qv_AESEncryptWithKey(*archive, PGNStorage::getAESKey());
}

TEST_F(StorageTest, EncipheredArchiveMigration) {
    writeFile(data() / "egarotsn", encipheredArchive({{"token", "abc"}, {"n", 1}}));
    auto s = started();
    EXPECT_EQ(call(*s, "getItem", {"token"}), SyncResult::ofText("string:abc"));
    // The number under "n" is skipped, as in the property list import, and leaves a length of 1.
    EXPECT_EQ(call(*s, "getLength"), SyncResult::ofInt(1));
    EXPECT_FALSE(std::filesystem::exists(data() / "egarotsn"));
    StorageManager::resetForTesting();
    EXPECT_EQ(call(*started(), "getItem", {"token"}), SyncResult::ofText("string:abc"));
}

// A start imports one legacy file at most. The property list is taken first, and the archive stays
// on disk untouched until a start finds no property list.
TEST_F(StorageTest, PropertyListWinsOverTheArchiveUntilItIsGone) {
    auto xml = *platform::writeXMLPropertyList(json{{"a", "plist"}});
    writeFile(data() / "storage.plist", std::vector<std::uint8_t>(xml.begin(), xml.end()));
    writeFile(data() / "egarotsn", encipheredArchive({{"b", "archive"}}));
    auto s = started();
    EXPECT_EQ(call(*s, "getItem", {"a"}), SyncResult::ofText("string:plist"));
    EXPECT_EQ(call(*s, "getItem", {"b"}), SyncResult::ofText("null:"));
    EXPECT_TRUE(std::filesystem::exists(data() / "egarotsn"));
    // There is no reset in between, so this is a second start in the same process. The entry from
    // the property list is still readable afterwards, so the archive adds to the store and does
    // not replace it.
    auto next = started();  // a later start finds only the archive
    EXPECT_EQ(call(*next, "getItem", {"b"}), SyncResult::ofText("string:archive"));
    EXPECT_EQ(call(*next, "getItem", {"a"}), SyncResult::ofText("string:plist"));
    EXPECT_FALSE(std::filesystem::exists(data() / "egarotsn"));
}

TEST_F(StorageTest, UndecodableArchiveIsDropped) {
    // Enciphered with another key, and a plain archive that was never enciphered.
    const auto archive = *platform::KeyedArchiver::archivedData(json{{"k", "v"}});
    // Both contents can be read but not turned into entries, so the file is removed and the store
    // stays empty. The second round needs no reset, since the first one left nothing behind.
    for (const auto& bytes : {*qv_AESEncryptWithKey(archive, "another-key-0000"), archive}) {
        writeFile(data() / "egarotsn", bytes);
        auto s = started();
        EXPECT_EQ(call(*s, "getLength"), SyncResult::ofInt(0));
        EXPECT_FALSE(std::filesystem::exists(data() / "egarotsn"));
    }
}

}  // namespace

}  // namespace storage_tests
