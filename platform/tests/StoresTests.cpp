/*
 * Exercises the file helpers, keychain, user defaults and pasteboard through their public calls,
 * with real files under the fixture's root. Most tests follow one pattern: write through a store,
 * force a reload or an injected failure, then read back, so that both the copy in memory and the
 * copy on disk are checked. The keychain, defaults, main bundle and general pasteboard are shared
 * by the whole process. For that reason the fixture rereads the two file-backed stores before each
 * test, and pasteboard change counts are compared with a starting value.
 */
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/Bundle.hpp"
#include "platform/FileUtil.hpp"
#include "platform/Keychain.hpp"
#include "platform/Pasteboard.hpp"
#include "platform/Sandbox.hpp"
#include "platform/StoreNotices.hpp"
#include "platform/UserDefaults.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace stores_tests {

using nlohmann::json;
using namespace platform;

namespace {

// The braces select the iterator-range constructor, because string iterators do not convert to
// bytes. An empty string gives an empty vector.
std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// Builds a complete add request. The payload is wrapped as JSON binary because the keychain
// refuses a plain string as item data with errSecParam, which KeychainStatuses checks.
json item(const std::string& service, const std::string& account, const std::string& data) {
    return json{{kSecClass, kSecClassGenericPassword},
                {kSecAttrService, service},
                {kSecAttrAccount, account},
                {kSecValueData, json::binary(bytesOf(data))}};
}

// Names one item by class, service and account without asking for a result, so it serves
// status-only lookups, deletes and the match half of an update.
json query(const std::string& service, const std::string& account) {
    return json{{kSecClass, kSecClassGenericPassword}, {kSecAttrService, service}, {kSecAttrAccount, account}};
}

// Takes the query by value, so the caller's copy stays reusable. The two added keys make a lookup
// return one bare binary value, the form dataText expects.
json withData(json q) {
    q[kSecReturnData] = true;
    q[kSecMatchLimit] = kSecMatchLimitOne;
    return q;
}

// Returns a marker for a non-binary value, because get_binary would throw on it. A wrong result
// type then shows up as a readable mismatch instead of an exception.
std::string dataText(const json& v) {
    if (!v.is_binary()) return "<not data>";
    return std::string(v.get_binary().begin(), v.get_binary().end());
}

class StoresTest : public qvtest::PlatformTest {
protected:
    // The singletons outlive a single test, so what an earlier one left in memory must be replaced
    // by what is on disk now. The reloads come after the base setup, which has to run first.
    void SetUp() override {
        PlatformTest::SetUp();
        Keychain::shared().reload();
        UserDefaults::standardUserDefaults().reloadFromDisk();
    }
};

}  // namespace

TEST_F(StoresTest, AtomicWriteReplacesWholeFileAndKeepsOldOneOnFailure) {
    auto path = root / "Documents" / "a.bin";
    // The first content is 21 bytes and the second 6, so overwriting in place without truncation
    // would leave 15 old bytes behind and fail the comparison.
    ASSERT_TRUE(writeFileAtomically(path, bytesOf("first version, longer")));
    ASSERT_TRUE(writeFileAtomically(path, bytesOf("second")));
    EXPECT_EQ(readFile(path), bytesOf("second"));

    // The rename cannot replace a folder: the write fails and leaves neither
    // a changed target nor a temporary file.
    auto folder = root / "Documents" / "taken";
    // The inner folder gives the target some content, so the check after the refused write can
    // tell that the folder was neither removed nor emptied.
    std::filesystem::create_directories(folder / "inner");
    EXPECT_FALSE(writeFileAtomically(folder, bytesOf("x")));
    EXPECT_TRUE(std::filesystem::is_directory(folder / "inner"));
    // A missing parent folder is a failure too: the writer does not create it.
    EXPECT_FALSE(writeFileAtomically(root / "missing" / "b.bin", bytesOf("x")));
    std::size_t entries = 0;
    // Counting the directory entries would reveal a temporary file left beside the target by the
    // failed write.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(root / "Documents")) ++entries;
    EXPECT_EQ(entries, 2u);  // a.bin and taken/

    EXPECT_FALSE(readFile(root / "Documents" / "none").has_value());
    // A folder reads as no value, just like a missing file.
    EXPECT_FALSE(readFile(folder).has_value());
    ASSERT_TRUE(writeFileAtomically(root / "Documents" / "empty", {}));
    // An empty file is a present value of zero bytes, distinct from the missing value that an
    // absent file gives.
    EXPECT_EQ(readFile(root / "Documents" / "empty"), std::vector<std::uint8_t>{});
}

TEST_F(StoresTest, KeychainStatuses) {
    // This item is the baseline for the rows below. Its data must still be "secret" at the end,
    // although a duplicate add offers "other".
    ASSERT_EQ(SecItemAdd(item("svc", "acct", "secret")), errSecSuccess);
    json noClass = query("svc", "acct");
    noClass.erase(kSecClass);
    json otherClass = query("svc", "acct");
    otherClass[kSecClass] = "inet";
    json stringData = item("svc", "b", "x");
    stringData[kSecValueData] = "text, not data";
    json badLimit = withData(query("svc", "acct"));
    badLimit[kSecMatchLimit] = 3;
    json unknownKey = query("svc", "acct");
    // Were the misspelt key ignored, the query would still match svc/acct and the delete row would
    // remove the stored item. The expected errSecParam rules that out.
    unknownKey["sevrice"] = "typo";

    // The calls run while the array is initialised, in the order written, so rows can depend on
    // earlier ones. "Update onto another item" needs the svc2 item added by the second row:
    // renaming its service to svc would give it the identity of the first item. Moving rows can
    // change their statuses.
    struct Case {
        const char* what;
        OSStatus status;
        OSStatus expected;
    } cases[] = {
        {"duplicate add", SecItemAdd(item("svc", "acct", "other")), errSecDuplicateItem},
        {"same account, other service", SecItemAdd(item("svc2", "acct", "other")), errSecSuccess},
        {"found", SecItemCopyMatching(withData(query("svc", "acct"))), errSecSuccess},
        {"not found", SecItemCopyMatching(withData(query("svc", "nobody"))), errSecItemNotFound},
        {"no class", SecItemCopyMatching(noClass), errSecParam},
        {"other class", SecItemAdd(otherClass), errSecParam},
        {"data must be data", SecItemAdd(stringData), errSecParam},
        {"bad match limit", SecItemCopyMatching(badLimit), errSecParam},
        {"unknown attribute", SecItemDelete(unknownKey), errSecParam},
        {"not a dictionary", SecItemDelete(json::array()), errSecParam},
        {"update missing", SecItemUpdate(query("svc", "nobody"), {{kSecAttrLabel, "l"}}), errSecItemNotFound},
        {"update names the class", SecItemUpdate(query("svc", "acct"), {{kSecClass, kSecClassGenericPassword}}),
         errSecParam},
        {"update onto another item", SecItemUpdate(query("svc2", "acct"), {{kSecAttrService, "svc"}}),
         errSecDuplicateItem},
        {"delete missing", SecItemDelete(query("svc", "nobody")), errSecItemNotFound},
    };
    for (const auto& c : cases) EXPECT_EQ(c.status, c.expected) << c.what;

    // Nothing refused above changed the store.
    json result;
    ASSERT_EQ(SecItemCopyMatching(withData(query("svc", "acct")), &result), errSecSuccess);
    EXPECT_EQ(dataText(result), "secret");
    // The two items are svc/acct from the start of the test and svc2/acct, the one row that adds
    // successfully.
    EXPECT_EQ(Keychain::shared().itemCount(), 2u);
}

TEST_F(StoresTest, KeychainMatchesUpdatesAndReturnsAttributes) {
    json tagged = item("svc", "a", "one");
    tagged[kSecAttrGeneric] = "Tavel";
    tagged[kSecAttrAccessible] = kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly;
    ASSERT_EQ(SecItemAdd(tagged), errSecSuccess);
    ASSERT_EQ(SecItemAdd(item("svc", "b", "two")), errSecSuccess);

    // Matching by a non-identity attribute, with attributes and data returned.
    json byGeneric{{kSecClass, kSecClassGenericPassword}, {kSecAttrGeneric, "Tavel"},
                   {kSecReturnAttributes, true}, {kSecReturnData, true}};
    json found;
    // With both return flags set, the result is an object that carries the data under
    // kSecValueData next to the attributes. No match limit is given, and the result is a single
    // object, not an array.
    ASSERT_EQ(SecItemCopyMatching(byGeneric, &found), errSecSuccess);
    ASSERT_TRUE(found.is_object());
    EXPECT_EQ(found[kSecAttrAccount], "a");
    EXPECT_EQ(found[kSecClass], kSecClassGenericPassword);
    EXPECT_EQ(dataText(found[kSecValueData]), "one");

    // Items added without accessibility get the default one; a query naming
    // another does not find them.
    json strict = query("svc", "b");
    strict[kSecAttrAccessible] = kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly;
    EXPECT_EQ(SecItemCopyMatching(strict), errSecItemNotFound);

    // Asking for all matches turns the result into an array. Only attributes are requested, so its
    // entries carry no secret data.
    json all{{kSecClass, kSecClassGenericPassword}, {kSecAttrService, "svc"},
             {kSecReturnAttributes, true}, {kSecMatchLimit, kSecMatchLimitAll}};
    ASSERT_EQ(SecItemCopyMatching(all, &found), errSecSuccess);
    ASSERT_TRUE(found.is_array());
    EXPECT_EQ(found.size(), 2u);
    EXPECT_FALSE(found[0].contains(kSecValueData));

    // The found attributes serve as the match of an update, as callers do.
    json match = found[0];
    match.erase(kSecValueData);
    // The match half may name the class, since it came from a lookup, while the changes half may
    // not, as KeychainStatuses shows. The attributes include the account, which narrows the update
    // to one of the two items.
    ASSERT_EQ(SecItemUpdate(match, {{kSecValueData, json::binary(bytesOf("changed"))}}), errSecSuccess);
    // The account is read from found while the arguments are built, before the call overwrites
    // found with the data. The order of the array is not assumed: whichever item came first is the
    // one updated and read.
    ASSERT_EQ(SecItemCopyMatching(withData(query("svc", found[0][kSecAttrAccount])), &found), errSecSuccess);
    EXPECT_EQ(dataText(found), "changed");

    // A delete without an account removes every match, here both items of the service, not just
    // the first.
    ASSERT_EQ(SecItemDelete({{kSecClass, kSecClassGenericPassword}, {kSecAttrService, "svc"}}), errSecSuccess);
    EXPECT_EQ(Keychain::shared().itemCount(), 0u);
}

TEST_F(StoresTest, KeychainFileIsPrivatePersistentAndKeepsOldValueWhenAWriteFails) {
    ASSERT_EQ(SecItemAdd(item("svc", "acct", "old")), errSecSuccess);
    auto path = Keychain::shared().storePath();
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type. What remains must be read and
    // write for the owner and nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(path.parent_path(), Sandbox::shared().privateStore());

    // Makes the next store write fail. The update has to report errSecIO and also leave the value
    // in memory unchanged, otherwise the lookup below would return "new" although the disk never
    // received it.
    Keychain::shared().failNextWrites(1);
    EXPECT_EQ(SecItemUpdate(query("svc", "acct"), {{kSecValueData, json::binary(bytesOf("new"))}}), errSecIO);
    EXPECT_EQ(SecItemAdd(item("svc", "second", "x")), errSecSuccess);  // only one write failed
    json result;
    ASSERT_EQ(SecItemCopyMatching(withData(query("svc", "acct")), &result), errSecSuccess);
    EXPECT_EQ(dataText(result), "old");

    // The lookup above could be answered from memory. After a reload the same answer must come
    // from the file, which also has to hold the item added after the failure.
    Keychain::shared().reload();
    ASSERT_EQ(SecItemCopyMatching(withData(query("svc", "acct")), &result), errSecSuccess);
    EXPECT_EQ(dataText(result), "old");
    EXPECT_EQ(Keychain::shared().itemCount(), 2u);

    // Two operations are set to fail, so the lookup and the first delete are refused and the third
    // call goes through. Its success also proves that the refused delete removed nothing, since a
    // missing item would give errSecItemNotFound.
    Keychain::shared().failNextOperations(2, errSecInteractionNotAllowed);
    EXPECT_EQ(SecItemCopyMatching(query("svc", "acct")), errSecInteractionNotAllowed);
    EXPECT_EQ(SecItemDelete(query("svc", "acct")), errSecInteractionNotAllowed);
    EXPECT_EQ(SecItemDelete(query("svc", "acct")), errSecSuccess);
}

TEST_F(StoresTest, KeychainSetsAsideAnUnreadableStore) {
    auto path = Keychain::shared().storePath();
    // The temporary stream closes at the end of the statement, so the damage is on disk before the
    // reload.
    std::ofstream(path) << "not a keychain";
    Keychain::shared().reload();
    // An unreadable store acts like an empty one: the lookup reports a missing item rather than an
    // I/O error, and the add after it succeeds.
    EXPECT_EQ(SecItemCopyMatching(query("svc", "acct")), errSecItemNotFound);
    ASSERT_EQ(SecItemAdd(item("svc", "acct", "v")), errSecSuccess);
    EXPECT_EQ(readFile(path.string() + ".unreadable"), bytesOf("not a keychain"));
}

// A second damaged store is kept beside the first copy, not over it, and
// each notice names the copy it made.
TEST_F(StoresTest, KeychainKeepsEveryUnreadableStoreItSetsAside) {
    const auto path = Keychain::shared().storePath();
    const std::filesystem::path first = path.string() + ".unreadable";
    const std::filesystem::path second = path.string() + ".unreadable-2";
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> heard;
    // The listener holds a reference to the local vector, so it is cleared before that vector goes
    // out of scope.
    setStoreSetAsideListener([&heard](const auto& store, const auto& keptAs) { heard.emplace_back(store, keptAs); });
    // Each round damages the store, reloads and looks something up. The first copy takes the plain
    // ".unreadable" name; in the second round that name is in use, so the copy gets "-2" instead.
    for (const char* damage : {"first damage", "second damage"}) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << damage;
        Keychain::shared().reload();
        EXPECT_EQ(SecItemCopyMatching(query("svc", "acct")), errSecItemNotFound);
    }
    setStoreSetAsideListener(nullptr);
    EXPECT_EQ(heard, (std::vector<std::pair<std::filesystem::path, std::filesystem::path>>{{path, first},
                                                                                           {path, second}}));
    EXPECT_EQ(readFile(first), bytesOf("first damage"));
    EXPECT_EQ(readFile(second), bytesOf("second damage"));
}

// A store nested far deeper than items go reads as unreadable before the
// (recursive) reader sees it: set aside, said once, and replaced.
TEST_F(StoresTest, KeychainSetsAsideAStoreNestedTooDeepAndSaysSo) {
    auto path = Keychain::shared().storePath();
    std::vector<std::uint8_t> deep{0xa1, 0x65, 'i', 't', 'e', 'm', 's'};
    // Two million copies of one byte produce the depth. They are built as raw bytes, so the test
    // itself never needs a value nested that deeply.
    deep.insert(deep.end(), 2'000'000, 0x81);
    deep.push_back(0xf6);
    ASSERT_TRUE(writeFileAtomically(path, deep));
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> heard;
    setStoreSetAsideListener([&heard](const auto& store, const auto& keptAs) { heard.emplace_back(store, keptAs); });
    Keychain::shared().reload();
    EXPECT_EQ(SecItemCopyMatching(query("svc", "acct")), errSecItemNotFound);
    ASSERT_EQ(SecItemAdd(item("svc", "acct", "v")), errSecSuccess);
    setStoreSetAsideListener(nullptr);
    // Exactly one notice is expected, although both a lookup and an add ran after the damage.
    EXPECT_EQ(heard, (std::vector<std::pair<std::filesystem::path, std::filesystem::path>>{
                         {path, path.string() + ".unreadable"}}));
    EXPECT_EQ(readFile(path.string() + ".unreadable"), deep);
    // The replacement written by the add must itself be readable, so one item survives another
    // reload.
    Keychain::shared().reload();
    EXPECT_EQ(Keychain::shared().itemCount(), 1u);
}

TEST_F(StoresTest, DefaultsRoundTripAcrossReload) {
    // The bundle identifier decides the name of the preferences file, checked below as
    // com.example.app.plist. The main bundle is shared, so the test puts back an empty dictionary
    // at its end.
    Bundle::mainBundle().setInfoDictionary({{"CFBundleIdentifier", "com.example.app"}});
    auto& defaults = UserDefaults::standardUserDefaults();
    ASSERT_TRUE(defaults.setObject("text", "s"));
    ASSERT_TRUE(defaults.setObject(42, "n"));
    ASSERT_TRUE(defaults.setObject(true, "b"));
    ASSERT_TRUE(defaults.setObject(json::binary({0, 1, 255}), "d"));
    ASSERT_TRUE(defaults.setObject({{"nested", json::array({1, "two"})}}, "o"));
    ASSERT_TRUE(defaults.setObject("gone", "removed"));
    // Setting null succeeds and removes the key. This differs from a null inside an array, which
    // is refused.
    ASSERT_TRUE(defaults.setObject(nullptr, "removed"));
    // Values without a property-list form are refused and change nothing.
    EXPECT_FALSE(defaults.setObject(json::array({1, nullptr}), "s"));

    EXPECT_EQ(defaults.filePath(), Sandbox::shared().preferences() / "com.example.app.plist");
    // From here the reads are answered from the file, so they show that each type survives being
    // written: text, integer, boolean, bytes including 0 and 255, and a nested object.
    defaults.reloadFromDisk();
    EXPECT_EQ(defaults.stringForKey("s"), "text");
    EXPECT_EQ(defaults.integerForKey("n"), 42);
    EXPECT_TRUE(defaults.boolForKey("b"));
    EXPECT_EQ(defaults.dataForKey("d"), (std::vector<std::uint8_t>{0, 1, 255}));
    EXPECT_EQ(defaults.objectForKey("o"), json({{"nested", json::array({1, "two"})}}));
    EXPECT_TRUE(defaults.objectForKey("removed").is_null());
    // Typed reads treat a value of another type as absent.
    EXPECT_FALSE(defaults.stringForKey("n").has_value());
    EXPECT_FALSE(defaults.dataForKey("s").has_value());
    // The integer read has no way to say "absent", so a text value gives 0, where the text and
    // data reads give no value.
    EXPECT_EQ(defaults.integerForKey("s"), 0);

    // A failed write must leave the old value both in memory, checked first, and on disk, checked
    // after the reload.
    defaults.failNextWrites(1);
    EXPECT_FALSE(defaults.setObject("lost", "s"));
    EXPECT_EQ(defaults.stringForKey("s"), "text");
    defaults.reloadFromDisk();
    EXPECT_EQ(defaults.stringForKey("s"), "text");
    Bundle::mainBundle().setInfoDictionary(json::object());
}

TEST_F(StoresTest, RegisteredDefaultsAreFallbacksThatAreNeverWritten) {
    auto& defaults = UserDefaults::standardUserDefaults();
    // Registered values sit below written ones. A read takes the written value when there is one
    // and falls back to the registered value otherwise.
    defaults.registerDefaults({{"UserAgent", "Agent/1"}, {"kept", "stored wins"}});
    ASSERT_TRUE(defaults.setObject("mine", "kept"));
    EXPECT_EQ(defaults.stringForKey("UserAgent"), "Agent/1");
    EXPECT_EQ(defaults.stringForKey("kept"), "mine");
    // Removal touches just the written value, so the registered one shows through again.
    ASSERT_TRUE(defaults.removeObjectForKey("kept"));
    EXPECT_EQ(defaults.stringForKey("kept"), "stored wins");
    // Registering null withdraws the fallback. Nothing written is left for this key either, so the
    // read gives null.
    defaults.registerDefaults({{"kept", nullptr}});
    EXPECT_TRUE(defaults.objectForKey("kept").is_null());
    // A relaunch reads only what was written.
    defaults.reloadFromDisk();
    EXPECT_TRUE(defaults.objectForKey("UserAgent").is_null());
}

TEST_F(StoresTest, PasteboardWriteReplacesAllItems) {
    auto general = Pasteboard::generalPasteboard();
    EXPECT_EQ(general, Pasteboard::generalPasteboard());
    // Earlier tests may have changed the shared pasteboard, so the count is compared with this
    // value and not with zero.
    const long start = general->changeCount();
    // The plain text sits in the second item, so the reads below succeed only if they look beyond
    // the first.
    general->setItems({PasteboardItem{{"content", PasteboardValue(bytesOf("plist"))}, {"other", PasteboardValue("x")}},
                       PasteboardItem{{Pasteboard::kPlainTextType, PasteboardValue("user text")}}});
    EXPECT_EQ(general->numberOfItems(), 2u);
    EXPECT_EQ(general->dataForType("content"), bytesOf("plist"));
    EXPECT_EQ(general->dataForType("other"), bytesOf("x"));  // text reads as its bytes
    EXPECT_EQ(general->string(), "user text");

    // Setting data for one type discards both earlier items instead of merging into them, which is
    // why "other" and the text are gone.
    general->setData(bytesOf("new"), "content");
    EXPECT_EQ(general->numberOfItems(), 1u);
    EXPECT_EQ(general->dataForType("content"), bytesOf("new"));
    EXPECT_FALSE(general->dataForType("other").has_value());
    EXPECT_FALSE(general->string().has_value());
    general->setString("hello");
    EXPECT_FALSE(general->dataForType("content").has_value());
    EXPECT_EQ(general->string(), "hello");
    // Three writes (setItems, setData, setString) move the count by three, whatever the number of
    // items; the reads between them do not move it.
    EXPECT_EQ(general->changeCount(), start + 3);

    // Named pasteboards are separate from the general one.
    EXPECT_EQ(Pasteboard::withName("wechat_data", false), nullptr);
    // The flag decides whether a missing pasteboard is created. With false the lookup gave null
    // above, and after this call the same lookup finds the content stored here.
    auto named = Pasteboard::withName("wechat_data", true);
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->changeCount(), 0);
    named->setString("private");
    EXPECT_EQ(Pasteboard::withName("wechat_data", false)->string(), "private");
    EXPECT_EQ(general->string(), "hello");
    Pasteboard::removePasteboardWithName("wechat_data");
    EXPECT_EQ(Pasteboard::withName("wechat_data", false), nullptr);
}

}  // namespace stores_tests
