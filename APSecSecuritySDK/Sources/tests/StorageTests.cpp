/*
 * Exercises the keychain and file helpers against a simulated keychain and sandbox. Texts and
 * bytes go through VevUraDLocalStorage to the keychain query class, which updates an existing item
 * in place or adds a new one; the tests then look at the keychain directly to see what was really
 * stored. Failures are injected to show that an old value survives a failed write. The file part
 * checks how a folder kind, a sub path and a name become one path inside the sandbox, and what
 * each helper answers when nothing is there.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "APSecSecuritySDK/Sources/common/TestHooks.hpp"
#include "APSecSecuritySDK/Sources/storage/VevUraDFileOp.hpp"
#include "APSecSecuritySDK/Sources/storage/VevUraDLocalStorage.hpp"
#include "APSecSecuritySDK/Sources/storage/VevUraDSSKeychain.hpp"
#include "APSecSecuritySDK/Sources/storage/VevUraDSSKeychainQuery.hpp"
#include "platform/FileUtil.hpp"
#include "platform/Keychain.hpp"
#include "platform/Sandbox.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace storage_tests {

using apsec::ComponentError;
using apsec::VevUraDFileOp;
using apsec::VevUraDLocalStorage;
using apsec::VevUraDSSKeychain;
using apsec::VevUraDSSKeychainQuery;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

class RiskStorage : public qvtest::PlatformTest {};

// Asks the keychain itself, not the helpers under test, for the attributes of one item. A failed
// lookup is recorded as an expectation and leaves the result null; a fatal assertion cannot be
// used in a function that returns a value.
json itemAttributes(const std::string& service, const std::string& account) {
    json q = {{platform::kSecClass, platform::kSecClassGenericPassword},
              {platform::kSecAttrService, service},
              {platform::kSecAttrAccount, account},
              {platform::kSecReturnAttributes, true}};
    json out;
    EXPECT_EQ(platform::SecItemCopyMatching(q, &out), platform::errSecSuccess);
    return out;
}

// Takes the characters without a terminating zero, so the sizes compared below are those of the
// visible text.
VevUraDLocalStorage::Bytes bytes(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace

TEST_F(RiskStorage, SavingReplacesTheItemInPlaceAndAFailedWriteKeepsTheOldValue) {
    EXPECT_EQ(VevUraDLocalStorage::saveStringToKeychain("rec", "one"), 3u);
    // The result counts UTF-16 units, not bytes: the first character is 2 bytes but 1 unit, the
    // second is 4 bytes but 2 units, so 6 bytes give 3.
    EXPECT_EQ(VevUraDLocalStorage::saveStringToKeychain("rec", "\xC3\xA9\xF0\x9F\x98\x80"), 3u);  // UTF-16 units
    EXPECT_EQ(VevUraDLocalStorage::loadStringFromKeychain("rec"), "\xC3\xA9\xF0\x9F\x98\x80");
    // Still one item after two saves, so the second save replaced the first instead of adding
    // beside it.
    EXPECT_EQ(platform::Keychain::shared().itemCount(), 1u);
    EXPECT_EQ(itemAttributes(VevUraDLocalStorage::kService, "rec")[platform::kSecAttrAccessible],
              platform::kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly);

    // The write this save makes is the in-place update; failing it keeps the value.
    platform::Keychain::shared().failNextOperations(1, platform::errSecIO);
    ComponentError error;
    EXPECT_FALSE(VevUraDLocalStorage::saveStringToKeychain("rec", "two", &error));
    // The keychain's own status is passed on as the code, under the component's error domain.
    EXPECT_EQ(error.domain, "com.alipay.vevurad.sskeychain");
    EXPECT_EQ(error.code, platform::errSecIO);
    EXPECT_EQ(VevUraDLocalStorage::loadStringFromKeychain("rec"), "\xC3\xA9\xF0\x9F\x98\x80");
    platform::Keychain::shared().failNextWrites(1);
    // Without an error argument a failed save shows only as a length of 0.
    EXPECT_EQ(VevUraDLocalStorage::saveStringToKeychain("rec", "two"), 0u);
    // Drops what is held in memory, so the next load shows that the old value is also the one that
    // was persisted.
    platform::Keychain::shared().reload();
    EXPECT_EQ(VevUraDLocalStorage::loadStringFromKeychain("rec"), "\xC3\xA9\xF0\x9F\x98\x80");

    // An empty text stores nothing.
    EXPECT_EQ(VevUraDLocalStorage::saveStringToKeychain("empty", ""), 0u);
    // The same refusal, seen through the form that takes an error. The item count below confirms
    // that no empty item was left behind.
    EXPECT_FALSE(VevUraDLocalStorage::saveStringToKeychain("empty", "", &error));
    EXPECT_EQ(VevUraDLocalStorage::loadStringFromKeychain("empty"), std::nullopt);
    EXPECT_EQ(platform::Keychain::shared().itemCount(), 1u);
}

TEST_F(RiskStorage, UpdateGivesAnOlderItemTheLabelAndThisDeviceAccessibility) {
    // Puts an item in place directly, with no label and another accessibility, as a query that did
    // not come from this component could have left it.
    ASSERT_EQ(platform::SecItemAdd({{platform::kSecClass, platform::kSecClassGenericPassword},
                                    {platform::kSecAttrService, "svc"},
                                    {platform::kSecAttrAccount, "acct"},
                                    {platform::kSecAttrAccessible, platform::kSecAttrAccessibleWhenUnlocked},
                                    {platform::kSecValueData, json::binary({'o', 'l', 'd'})}}),
              platform::errSecSuccess);
    VevUraDSSKeychainQuery q;
    q.service = "svc";
    q.account = "acct";
    q.label = "Label";
    q.setPassword("new");
    // Finds the item by service and account and updates it. Password, label and accessibility all
    // have to change in that one save; a null error pointer is accepted.
    ASSERT_TRUE(q.save(nullptr));
    const json attrs = itemAttributes("svc", "acct");
    EXPECT_EQ(attrs[platform::kSecAttrLabel], "Label");
    EXPECT_EQ(attrs[platform::kSecAttrAccessible], platform::kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly);
    EXPECT_EQ(VevUraDSSKeychain::passwordForService("svc", "acct"), "new");
    // One item means that the old one was changed, not joined by a second with the same names.
    EXPECT_EQ(platform::Keychain::shared().itemCount(), 1u);
}

TEST_F(RiskStorage, ErrorsCarryTheStatusTableAndFetchFailsClosed) {
    // The last two codes have no text of their own and share "errSecDefault". Their numeric code
    // is still passed on unchanged, so 12345 stays recognizable.
    const std::pair<platform::OSStatus, const char*> table[] = {
        {-4, "errSecUnimplemented"},    {-50, "errSecParam"},           {-108, "errSecAllocate"},
        {-1001, "SSKeychainErrorBadArguments"}, {-25291, "errSecNotAvailable"}, {-25293, "errSecAuthFailed"},
        {-25299, "errSecDuplicateItem"}, {-25300, "errSecItemNotFound"}, {-25308, "errSecInteractionNotAllowed"},
        {-26275, "errSecDecode"},       {-36, "errSecDefault"},         {12345, "errSecDefault"},
    };
    for (const auto& [code, text] : table) {
        auto e = VevUraDSSKeychainQuery::errorWithCode(code);
        // Stops here if there is no error object, because the next lines dereference it.
        ASSERT_TRUE(e) << code;
        EXPECT_EQ(e->description, text);
        EXPECT_EQ(e->code, code);
        EXPECT_EQ(e->domain, "com.alipay.vevurad.sskeychain");
    }
    // Zero means success and makes no error object at all, so callers can test for its presence.
    EXPECT_EQ(VevUraDSSKeychainQuery::errorWithCode(0), std::nullopt);

    ComponentError error;
    EXPECT_EQ(VevUraDLocalStorage::loadStringFromKeychain("missing", &error), std::nullopt);
    EXPECT_EQ(error.code, -25300);
    EXPECT_EQ(error.description, "errSecItemNotFound");

    // A query needs a service and an account for any operation, and a password as well for saving.
    // This one lacks the account and the next one the password; both end in the same bad-arguments
    // error.
    VevUraDSSKeychainQuery noAccount;
    noAccount.service = "svc";
    noAccount.setPassword("x");
    EXPECT_FALSE(noAccount.save(&error));
    EXPECT_EQ(error.code, -1001);
    VevUraDSSKeychainQuery noData;
    noData.service = "svc";
    noData.account = "a";
    EXPECT_FALSE(noData.save(&error));
    EXPECT_EQ(error.description, "SSKeychainErrorBadArguments");
    // Fetching without an account is refused too, and the caller may pass no error pointer.
    EXPECT_FALSE(noAccount.fetch(nullptr));

    // Stored bytes that are not UTF-8 have no text form.
    ASSERT_EQ(platform::SecItemAdd({{platform::kSecClass, platform::kSecClassGenericPassword},
                                    {platform::kSecAttrService, VevUraDLocalStorage::kService},
                                    {platform::kSecAttrAccount, "binary"},
                                    {platform::kSecValueData, json::binary({0xFF, 0xFE})}}),
              platform::errSecSuccess);
    EXPECT_EQ(VevUraDLocalStorage::loadStringFromKeychain("binary"), std::nullopt);
    // The byte loader gives nothing either, so it is no way around the text check: keychain data
    // has to be valid UTF-8 in both forms.
    EXPECT_EQ(VevUraDLocalStorage::loadDataFromKeychain("binary"), std::nullopt);
    // 0xC3 starts a two-byte UTF-8 character whose second byte is missing, so the bytes are
    // refused and the length is 0.
    EXPECT_EQ(VevUraDLocalStorage::saveDataToKeychain("binary", {0xC3}), 0u);
}

TEST_F(RiskStorage, GivenServiceListingAndDeletion) {
    // The argument orders differ: here it is value, service, account, while the loader below takes
    // the account first and the service as an optional last argument.
    ASSERT_TRUE(VevUraDSSKeychain::setPassword("shared", "sec_sdk_shared", "password"));
    EXPECT_EQ(VevUraDLocalStorage::loadStringFromKeychain("password", std::string("sec_sdk_shared")), "shared");
    EXPECT_EQ(VevUraDLocalStorage::loadStringFromKeychain("password"), std::nullopt);  // other service
    EXPECT_EQ(VevUraDLocalStorage::saveDataToKeychain("a", bytes("1")), 1u);
    EXPECT_EQ(VevUraDLocalStorage::saveDataToKeychain("b", bytes("22")), 2u);
    EXPECT_EQ(VevUraDLocalStorage::loadDataFromKeychain("b"), bytes("22"));
    auto accounts = VevUraDSSKeychain::accountsForService(VevUraDLocalStorage::kService);
    ASSERT_TRUE(accounts);
    // Accounts "a" and "b" only; the item "password" belongs to the other service and is not
    // listed.
    EXPECT_EQ(accounts->size(), 2u);
    EXPECT_TRUE(VevUraDLocalStorage::deleteItemFromKeychain("a"));
    // Deleting an item that is already gone reports false, unlike removing a missing file, which
    // reports true.
    EXPECT_FALSE(VevUraDLocalStorage::deleteItemFromKeychain("a"));
    EXPECT_TRUE(VevUraDLocalStorage::deleteItemFromKeychain("password", std::string("sec_sdk_shared")));
    // A service without items gives no list, not an empty one, so the result has to be tested
    // before use.
    EXPECT_EQ(VevUraDSSKeychain::accountsForService("sec_sdk_shared"), std::nullopt);

    // The accessibility value is kept, never consulted by saves.
    VevUraDSSKeychain::setAccessibilityType(platform::kSecAttrAccessibleWhenUnlocked);
    EXPECT_EQ(VevUraDLocalStorage::saveStringToKeychain("c", "x"), 1u);
    EXPECT_EQ(itemAttributes(VevUraDLocalStorage::kService, "c")[platform::kSecAttrAccessible],
              platform::kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly);
    // The accessibility value is process-wide state, so it is gone after this and has to be set
    // again by whoever wants it.
    apsec::testing::forgetProcessState();
    EXPECT_EQ(VevUraDSSKeychain::accessibilityType(), std::nullopt);
}

TEST_F(RiskStorage, FilesResolveByFolderKindAndMissingFilesAreNothing) {
    const auto& sandbox = platform::Sandbox::shared();
    // Kind 1 is the library folder; 0 and 2 both lead to the documents folder.
    const std::tuple<int, fs::path> kinds[] = {
        {1, sandbox.library()}, {0, sandbox.documents()}, {2, sandbox.documents()}};
    for (const auto& [kind, base] : kinds) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(VevUraDLocalStorage::getFirstLevelFolderPath(kind), base);
        // Neither the file nor its folders exist yet, and that is simply no value. For kind 2 this
        // also relies on the round for kind 0 having removed its file, as both use the same path.
        EXPECT_EQ(VevUraDLocalStorage::loadDataFromFile("f.dat", kind, "deep/sub"), std::nullopt);
        // The missing folders "deep" and "sub" are created by the save. The second save replaces
        // the content instead of appending, so the size below is 6, the length of "second".
        ASSERT_TRUE(VevUraDLocalStorage::saveDataToFile("f.dat", bytes("first"), kind, "deep/sub"));
        ASSERT_TRUE(VevUraDLocalStorage::saveDataToFile("f.dat", bytes("second"), kind, "deep/sub"));
        EXPECT_EQ(platform::readFile(base / "deep" / "sub" / "f.dat"), bytes("second"));
        EXPECT_EQ(VevUraDLocalStorage::loadDataFromFile("f.dat", kind, "deep/sub"), bytes("second"));
        EXPECT_EQ(VevUraDLocalStorage::getFileSize("f.dat", kind, "deep/sub", nullptr), 6u);
        // Gives bare names, not paths. The exact match also shows that saving leaves no helper
        // file beside the target.
        EXPECT_EQ(VevUraDLocalStorage::getDocumentsFolderFileListFromFolder(kind, "deep/sub", nullptr),
                  std::vector<std::string>{"f.dat"});
        EXPECT_TRUE(VevUraDLocalStorage::removeFile("f.dat", kind, "deep/sub", nullptr));
        EXPECT_FALSE(VevUraDLocalStorage::isFileExist("f.dat", kind, "deep/sub"));
        EXPECT_TRUE(VevUraDLocalStorage::removeFile("f.dat", kind, "deep/sub", nullptr));  // already gone
    }
    // Saving no bytes is refused and creates no file, in line with the empty texts in the keychain
    // tests. An empty file can still be made with createFile, as below.
    EXPECT_FALSE(VevUraDLocalStorage::saveDataToFile("empty", {}, 0, ""));
    EXPECT_FALSE(VevUraDLocalStorage::isFileExist("empty", 0, ""));

    ComponentError error;
    // A missing file has size 0, the same as an empty one. Only the error tells them apart, so a
    // caller who cares must pass it.
    EXPECT_EQ(VevUraDLocalStorage::getFileSize("missing", 0, "", &error), 0u);
    EXPECT_EQ(error.domain, VevUraDFileOp::kErrorDomain);
    // A missing folder gives no list, which differs from a folder that is there but empty.
    EXPECT_EQ(VevUraDLocalStorage::getDocumentsFolderFileListFromFolder(0, "nowhere", nullptr), std::nullopt);

    // Documents by name.
    EXPECT_FALSE(VevUraDLocalStorage::createFile(""));
    EXPECT_TRUE(VevUraDLocalStorage::createFile("plain"));
    EXPECT_TRUE(VevUraDLocalStorage::isFileExist("plain"));
    EXPECT_EQ(VevUraDLocalStorage::getFileSize("plain", nullptr), 0u);
    // An empty name would resolve to the documents folder itself, so creating and removing both
    // refuse it.
    EXPECT_FALSE(VevUraDLocalStorage::removeFile("", nullptr));
    EXPECT_TRUE(VevUraDLocalStorage::removeFile("plain", nullptr));
    EXPECT_FALSE(VevUraDLocalStorage::isFileExist("plain"));

    // Names and sub paths stay inside their folder.
    EXPECT_FALSE(VevUraDLocalStorage::saveDataToFile("x", bytes("x"), 0, "../Library"));
    EXPECT_FALSE(VevUraDLocalStorage::saveDataToFile("../escape", bytes("x"), 1, ""));
    // Leading slashes are taken as relative. Joining an absolute path with std::filesystem would
    // drop the base folder, so the file has to end up at rooted/abs below documents.
    EXPECT_TRUE(VevUraDLocalStorage::saveDataToFile("/abs", bytes("x"), 0, "/rooted"));
    EXPECT_TRUE(fs::exists(sandbox.documents() / "rooted" / "abs"));
    EXPECT_FALSE(fs::exists(root.parent_path() / "escape"));
}

}  // namespace storage_tests
