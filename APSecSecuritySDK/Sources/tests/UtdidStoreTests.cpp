// The identifier store: one dictionary kept in a keychain item and a file.
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "APSecSecuritySDK/Sources/tests/UtdidTestSupport.hpp"
#include "APSecSecuritySDK/Sources/utdid/UTDIDKeychainItemWrapper.hpp"
#include "APSecSecuritySDK/Sources/utdid/UTDIDPersistentConf.hpp"
#include "APSecSecuritySDK/Sources/utdid/UTDIDPersistentFile.hpp"
#include "platform/FileUtil.hpp"

namespace utdid_store_tests {

namespace {

using apsec::UTDIDPersistentConf;
using apsec::UTDIDPersistentFile;
using nlohmann::json;

// Names both copies of the store: the keychain item, matched by its generic attribute, and the
// file that storeFile(kId) points to.
constexpr const char* kId = "Tavel";

// Makes 32 equal bytes as a binary value. Different fills let a check tell which write a copy came
// from: packedValue(1) and packedValue(2) differ in every byte.
json packedValue(std::uint8_t fill) { return json::binary(std::vector<std::uint8_t>(32, fill)); }

// The tests look at three states separately: what the object holds, the keychain item and the
// file. The keychain is written inside commit(), but the file write is queued, so checks on the
// file first run the main loop or relaunch.
class UtdidStoreTest : public utdidtest::UtdidTest {
protected:
    // A store holding "c" in both places, as an earlier launch leaves it.
    void seedStore(const json& value) {
        auto conf = UTDIDPersistentConf::initWithIdentifier(kId);
        conf->setObject(value, "c");
        ASSERT_TRUE(conf->commit());
        // The file write from commit() is still queued here. Relaunching lets it land, so a test
        // can read or remove the file straight after seeding.
        relaunch();
    }
};

TEST_F(UtdidStoreTest, NeedsAnIdentifierAndStartsEmptyOnAFreshDevice) {
    EXPECT_EQ(UTDIDPersistentConf::initWithIdentifier(""), nullptr);
    // Counted before the store is opened, so a write made by merely opening an empty store would
    // show up too.
    const auto writes = keychainWrites();
    auto conf = UTDIDPersistentConf::initWithIdentifier(kId);
    ASSERT_NE(conf, nullptr);
    EXPECT_TRUE(conf->objectForKey("c").is_null());
    EXPECT_TRUE(std::filesystem::is_directory(storeFile(kId).parent_path()));
    // Queued work has to run first, or the file could be missing only because its write had not
    // happened yet.
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_EQ(keychainWrites(), writes);
    EXPECT_FALSE(std::filesystem::exists(storeFile(kId)));
}

TEST_F(UtdidStoreTest, CommitKeepsTheDictionaryAsXmlInTheKeychainAndInTheFile) {
    seedStore(packedValue(7));
    auto item = keychainItem(kId);
    ASSERT_TRUE(item);
    // The dictionary's XML text sits in the item's service attribute, which is why other tests
    // damage that attribute.
    EXPECT_NE(item->at(platform::kSecAttrService).get<std::string>().find("<?xml"), std::string::npos);
    EXPECT_EQ(keychainDict(kId), json({{"c", packedValue(7)}}));
    EXPECT_EQ(fileDict(kId), json({{"c", packedValue(7)}}));
    EXPECT_EQ(UTDIDPersistentConf::initWithIdentifier(kId)->objectForKey("c"), packedValue(7));
}

TEST_F(UtdidStoreTest, AKeychainItemFromAnEarlierInstallRestoresTheFile) {
    seedStore(packedValue(1));
    // Only the file side is removed. The keychain item stays, as it does when an app is deleted
    // and installed again.
    std::filesystem::remove_all(platform::Sandbox::shared().documents() / ".UTSystemConfig");

    auto conf = UTDIDPersistentConf::initWithIdentifier(kId);
    EXPECT_EQ(conf->objectForKey("c"), packedValue(1));
    // No commit() is made here: opening the store is enough to queue the write that restores the
    // file.
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_EQ(fileDict(kId), json({{"c", packedValue(1)}}));
}

TEST_F(UtdidStoreTest, ADeletedKeychainItemIsWrittenBackFromTheFile) {
    seedStore(packedValue(2));
    ASSERT_EQ(platform::SecItemDelete(itemQuery(kId)), platform::errSecSuccess);
    const auto writes = keychainWrites();

    auto conf = UTDIDPersistentConf::initWithIdentifier(kId);
    EXPECT_EQ(conf->objectForKey("c"), packedValue(2));
    // The one write happens while the store is being opened, before any commit() and without
    // running the main loop.
    EXPECT_EQ(keychainWrites(), writes + 1);
    EXPECT_EQ(keychainDict(kId), json({{"c", packedValue(2)}}));
}

// A keychain copy that does not read as a dictionary must not win over the
// file's good copy: the next commit would otherwise erase the file's "c".
TEST_F(UtdidStoreTest, AnUnreadableKeychainCopyFallsBackToTheFileAndIsRewritten) {
    // The cases fail at different stages: text that does not parse, a valid list whose root is not
    // a dictionary, an attribute that is not a string, and XML that ends inside a tag.
    const std::vector<std::pair<const char*, json>> damaged{
        {"not a property list", "not a plist <<"},
        {"an array", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>c</string></array></plist>"},
        {"a number instead of text", 42},
        {"cut short", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>c</key><da"},
    };
    for (const auto& [name, service] : damaged) {
        SCOPED_TRACE(name);
        seedStore(packedValue(3));
        // Only the service attribute changes. The generic attribute still matches kId, so the
        // store finds the item and has to judge its content.
        ASSERT_EQ(platform::SecItemUpdate(itemQuery(kId), {{platform::kSecAttrService, service}}),
                  platform::errSecSuccess);
        relaunch();

        auto conf = UTDIDPersistentConf::initWithIdentifier(kId);
        EXPECT_EQ(conf->objectForKey("c"), packedValue(3));
        EXPECT_EQ(keychainDict(kId), json({{"c", packedValue(3)}}));
        // Adding a second key forces a real write. Had the damaged copy been taken as an empty
        // dictionary, the file would now hold only "other".
        conf->setObject("x", "other");
        conf->commit();
        relaunch();
        EXPECT_EQ(fileDict(kId), json({{"c", packedValue(3)}, {"other", "x"}}));
        // Both copies are cleared for the next case. Otherwise "other" would survive into it, and
        // the check for a dictionary holding only "c" would fail.
        ASSERT_EQ(platform::SecItemDelete(itemQuery(kId)), platform::errSecSuccess);
        std::filesystem::remove(storeFile(kId));
    }
}

TEST_F(UtdidStoreTest, NoReadableCopyAnywhereGivesAnEmptyStore) {
    std::filesystem::create_directories(storeFile(kId).parent_path());
    ASSERT_TRUE(platform::writeFileAtomically(storeFile(kId), {'j', 'u', 'n', 'k'}));
    // This item carries the store's own generic attribute, so it is the one the store finds, with
    // content it cannot use.
    ASSERT_EQ(platform::SecItemAdd({{platform::kSecClass, platform::kSecClassGenericPassword},
                                    {platform::kSecAttrGeneric, kId},
                                    {platform::kSecAttrService, "junk"}}),
              platform::errSecSuccess);
    auto conf = UTDIDPersistentConf::initWithIdentifier(kId);
    EXPECT_TRUE(conf->objectForKey("c").is_null());
    conf->setObject(packedValue(4), "c");
    EXPECT_TRUE(conf->commit());
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_EQ(keychainDict(kId), json({{"c", packedValue(4)}}));
    EXPECT_EQ(fileDict(kId), json({{"c", packedValue(4)}}));
    // A count of one shows that the commit reused the junk item instead of adding a second beside
    // it.
    EXPECT_EQ(platform::Keychain::shared().itemCount(), 1u);
}

// Writes are counted in the keychain; the file's are seen by removing it
// first and looking whether a commit put it back.
TEST_F(UtdidStoreTest, ACommitWithoutChangesWritesNothingUnlessAlwaysSyncIsSet) {
    seedStore(packedValue(5));
    auto conf = UTDIDPersistentConf::initWithIdentifier(kId);
    // Runs anything queued by opening the store, so that a late write cannot bring back the file
    // removed next.
    platform::MainLoop::shared().runUntilIdle();
    std::filesystem::remove(storeFile(kId));
    const auto writes = keychainWrites();

    // A null value and an empty key are both ignored: "c" keeps its value and the store does not
    // become modified.
    conf->setObject(json(), "c");
    conf->setObject(packedValue(9), "");
    EXPECT_FALSE(conf->isModified());
    // Having nothing to write counts as success, so false is left to mean that a commit failed.
    EXPECT_TRUE(conf->commit());
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_EQ(keychainWrites(), writes);
    EXPECT_FALSE(std::filesystem::exists(storeFile(kId)));
    EXPECT_EQ(conf->objectForKey("c"), packedValue(5));

    conf->setAlwaysSyncWhenCommit(true);
    EXPECT_TRUE(conf->commit());
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_EQ(keychainWrites(), writes + 1);
    EXPECT_EQ(fileDict(kId), json({{"c", packedValue(5)}}));

    // Always-sync also puts back a keychain item removed behind the store's back.
    ASSERT_EQ(platform::SecItemDelete(itemQuery(kId)), platform::errSecSuccess);
    EXPECT_TRUE(conf->commit());
    EXPECT_EQ(keychainDict(kId), json({{"c", packedValue(5)}}));
}

TEST_F(UtdidStoreTest, ChangesUpdateTheOneKeychainItemInPlace) {
    auto conf = UTDIDPersistentConf::initWithIdentifier(kId);
    for (std::uint8_t i = 1; i <= 3; ++i) {
        // Each value differs from the one before, so every commit has a change to write.
        conf->setObject(packedValue(i), "c");
        ASSERT_TRUE(conf->commit());
    }
    // Removing the last key leaves an empty dictionary that is still stored; the keychain item
    // itself is not deleted.
    conf->removeObjectForKey("c");
    ASSERT_TRUE(conf->commit());
    EXPECT_EQ(platform::Keychain::shared().itemCount(), 1u);
    EXPECT_EQ(keychainDict(kId), json::object());
    relaunch();
    EXPECT_EQ(fileDict(kId), json::object());
    EXPECT_TRUE(UTDIDPersistentConf::initWithIdentifier(kId)->objectForKey("c").is_null());
}

TEST_F(UtdidStoreTest, AFailedKeychainWriteKeepsTheOldCopyAndTheNextCommitRetries) {
    seedStore(packedValue(1));
    auto conf = UTDIDPersistentConf::initWithIdentifier(kId);
    conf->setObject(packedValue(2), "c");
    // Armed after the store is open, so the one failure hits the write inside commit() and not the
    // look-up.
    platform::Keychain::shared().failNextOperations(1, platform::errSecInteractionNotAllowed);
    EXPECT_FALSE(conf->commit());
    // The store must stay modified after a failure, because a commit without changes writes
    // nothing and the retry below would be skipped.
    EXPECT_TRUE(conf->isModified());
    EXPECT_EQ(keychainDict(kId), json({{"c", packedValue(1)}}));

    EXPECT_TRUE(conf->commit());
    EXPECT_FALSE(conf->isModified());
    EXPECT_EQ(keychainDict(kId), json({{"c", packedValue(2)}}));
}

// A keychain look-up that fails (locked device) while the file holds nothing
// must not let a value made in its absence replace the keychain's copy.
TEST_F(UtdidStoreTest, AKeychainItemThatCouldNotBeReadIsNeverOverwritten) {
    seedStore(packedValue(1));
    std::filesystem::remove(storeFile(kId));
    // Armed before the store is open, so this time the look-up fails. The single failure is then
    // used up.
    platform::Keychain::shared().failNextOperations(1, platform::errSecInteractionNotAllowed);
    auto conf = UTDIDPersistentConf::initWithIdentifier(kId);
    EXPECT_TRUE(conf->objectForKey("c").is_null());
    conf->setObject(packedValue(2), "c");
    // The keychain works again by now, yet the commit is refused because this object never learned
    // what the item holds.
    EXPECT_FALSE(conf->commit());
    EXPECT_EQ(keychainDict(kId), json({{"c", packedValue(1)}}));

    relaunch();
    EXPECT_EQ(UTDIDPersistentConf::initWithIdentifier(kId)->objectForKey("c"), packedValue(1));
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_EQ(fileDict(kId), json({{"c", packedValue(1)}}));

    // Not found is an answer: the store is written as on a fresh device.
    platform::Keychain::shared().failNextOperations(1, platform::errSecItemNotFound);
    // The item holding packedValue(1) still exists; only the look-up's answer says otherwise. That
    // answer does not block the commit as the failed read above did.
    conf = UTDIDPersistentConf::initWithIdentifier(kId);
    conf->setObject(packedValue(3), "c");
    EXPECT_TRUE(conf->commit());
    EXPECT_EQ(keychainDict(kId), json({{"c", packedValue(3)}}));
}

TEST_F(UtdidStoreTest, ResetEmptiesTheStoreAndASaveAfterItWritesTheKeychainAgain) {
    seedStore(packedValue(6));
    auto conf = UTDIDPersistentConf::initWithIdentifier(kId);
    conf->reset();
    EXPECT_FALSE(keychainItem(kId));
    EXPECT_TRUE(conf->objectForKey("c").is_null());
    // This is the same value as before the reset. It must still count as a change, or the commit
    // would skip the write and leave the keychain without an item.
    conf->setObject(packedValue(6), "c");
    EXPECT_TRUE(conf->commit());
    EXPECT_EQ(keychainDict(kId), json({{"c", packedValue(6)}}));
}

// Saves land on a background queue later; each writes the dictionary as it
// is when the write runs, in the order asked, so the last state wins even
// when two store objects of the same file take turns.
TEST_F(UtdidStoreTest, TheFileEndsWithTheLastCommittedState) {
    auto first = UTDIDPersistentConf::initWithIdentifier(kId);
    auto second = UTDIDPersistentConf::initWithIdentifier(kId);
    for (std::uint8_t i = 0; i < 40; ++i) {
        // Even steps go through first and odd ones through second, so the last value, 39, is
        // committed by second.
        auto& conf = i % 2 ? second : first;
        conf->setObject(packedValue(i), "c");
        conf->commit();
    }
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_EQ(fileDict(kId), json({{"c", packedValue(39)}}));
}

TEST_F(UtdidStoreTest, FileObjectKeepsItsDictionaryAndSavesItAtomically) {
    EXPECT_EQ(UTDIDPersistentFile::createWithFile("", "f"), nullptr);
    EXPECT_EQ(UTDIDPersistentFile::createWithFile("d", ""), nullptr);
    auto file = UTDIDPersistentFile::createWithFile("nested/dir", "f");
    ASSERT_NE(file, nullptr);
    file->setObject(1, "a");
    // A null value adds no key, and a data dictionary of the wrong type leaves the current one in
    // place, so only "a" remains.
    file->setObject(json(), "b");
    file->setDataDict("not a dictionary");
    EXPECT_EQ(file->allKeys(), std::vector<std::string>{"a"});
    file->save();
    file->setObject(2, "a");  // lands before the queued write runs or after it, never lost
    file->save();
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_EQ(platform::readPropertyListFile(file->filePath().string()), json({{"a", 2}}));
    // No save() follows: clear() by itself has to reach the disk, as the new object below reads an
    // empty dictionary.
    file->clear();
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_EQ(UTDIDPersistentFile::createWithFile("nested/dir", "f")->dataDict(), json::object());
}

TEST_F(UtdidStoreTest, KeychainWrapperFindsItsItemByTheGenericAttribute) {
    {
        // The scope ends this wrapper before the next one is made, so the values read below come
        // from the keychain and not from this object.
        apsec::UTDIDKeychainItemWrapper wrapper("other", "");
        EXPECT_EQ(wrapper.setObject("text", platform::kSecValueData), platform::errSecSuccess);
        EXPECT_EQ(wrapper.setObject("label", platform::kSecAttrLabel), platform::errSecSuccess);
    }
    const auto writes = keychainWrites();
    apsec::UTDIDKeychainItemWrapper wrapper("other", "");
    EXPECT_EQ(wrapper.objectForKey(platform::kSecValueData), "text");
    EXPECT_EQ(wrapper.objectForKey(platform::kSecAttrLabel), "label");
    // Setting an equal value or null reports success without touching the keychain, which the
    // unchanged write count confirms.
    EXPECT_EQ(wrapper.setObject("label", platform::kSecAttrLabel), platform::errSecSuccess);
    EXPECT_EQ(wrapper.setObject(json(), platform::kSecAttrLabel), platform::errSecSuccess);
    EXPECT_EQ(keychainWrites(), writes);
    // The item belongs to "other", so a search by a different generic attribute must not find it.
    EXPECT_FALSE(keychainItem(kId));
}

}  // namespace

}  // namespace utdid_store_tests
