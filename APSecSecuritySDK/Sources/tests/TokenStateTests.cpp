/*
 * Checks what the token component persists: client ids, the last report result, switches, the
 * app-list setting and smaller records. A test plants a record through the save methods or
 * straight into the keychain, reads it back through the accessers, and often inspects the raw
 * keychain text to see whether it was kept, deleted or rewritten. Process memory and the platform
 * stores are shared by the tests, so relaunch() drops the first and reloads the second. A record
 * that does not decipher reads as absent and stays; one past its bound reads as absent and is
 * deleted.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "APSecSecuritySDK/Sources/common/ASSCommonUtils.hpp"
#include "APSecSecuritySDK/Sources/common/ASSCryptoRoutines.hpp"
#include "APSecSecuritySDK/Sources/common/TestHooks.hpp"
#include "APSecSecuritySDK/Sources/rpc/ASSSecurityGTMBase64.hpp"
#include "APSecSecuritySDK/Sources/storage/ASSApplistModel.hpp"
#include "APSecSecuritySDK/Sources/storage/ASSSettingAccesser.hpp"
#include "APSecSecuritySDK/Sources/storage/ASSSettingModel.hpp"
#include "APSecSecuritySDK/Sources/storage/ASSStorageAccesser.hpp"
#include "APSecSecuritySDK/Sources/storage/VevUraDLocalStorage.hpp"
#include "APSecSecuritySDK/Sources/storage/VevUraDSSKeychain.hpp"
#include "platform/FileUtil.hpp"
#include "platform/Keychain.hpp"
#include "platform/Sandbox.hpp"
#include "platform/UserDefaults.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace token_state_tests {

using apsec::ASSApplistModel;
using apsec::ASSCommonUtils;
using apsec::ASSSettingAccesser;
using apsec::ASSSettingModel;
using apsec::ASSStorageAccesser;
using apsec::ASSStorageModel;
using apsec::VevUraDLocalStorage;
using nlohmann::json;

namespace {

// Fixture that gives a test fresh platform stores and no remembered component state. The helpers
// below reach under the accessers, so that a test can plant records the save methods would refuse
// and see the text that was really stored.
class TokenState : public qvtest::PlatformTest {
protected:
    // The platform environment comes first, and the component's memory is dropped after it, so
    // that nothing cached by an earlier test hides the new stores.
    void SetUp() override {
        PlatformTest::SetUp();
        apsec::testing::forgetProcessState();
    }
    // The reverse order of SetUp: the component forgets its state while the platform environment
    // still stands.
    void TearDown() override {
        apsec::testing::forgetProcessState();
        PlatformTest::TearDown();
    }

    // Imitates a new process. Cached ids, switches and settings are dropped, then the keychain and
    // the user defaults are loaded again, so a value seen afterwards must have been persisted. The
    // settings models stay at their defaults until initializeSettings() is called.
    static void relaunch() {
        apsec::testing::forgetProcessState();
        platform::Keychain::shared().reload();
        platform::UserDefaults::standardUserDefaults().reloadFromDisk();
    }

    // A record as a sibling component writes it: the record cipher, then
    // web-safe Base64.
    static std::string siblingRecord(const std::string& plain) {
        // The cipher works on bytes and yields an optional, which is dereferenced without a check:
        // a failure to encrypt here would be a broken test set-up, not a case under test.
        auto sealed = apsec::routines::componentEncrypt(apsec::Bytes(plain.begin(), plain.end()));
        return *apsec::ASSSecurityGTMBase64::stringByWebSafeEncodingData(*sealed, false);
    }

    // Replaces the whole legacy file with the given text. The ASSERT needs a void function and on
    // failure leaves only this helper, so the calling test would run on with the failure recorded.
    static void writeLegacyFile(const std::string& text) {
        ASSERT_TRUE(platform::writeFileAtomically(platform::Sandbox::shared().documents() / "SecureSdkPrivateStore.store",
                                                  apsec::Bytes(text.begin(), text.end())));
    }

    // Gives the plain text of a keychain record, or nothing when the record is absent or does not
    // decipher. Tests that parse the result dereference it at once and so rely on the record being
    // there.
    static std::optional<std::string> decrypted(const char* account) {
        return ASSCommonUtils::decryptStringWithBASE64andAES(VevUraDLocalStorage::loadStringFromKeychain(account));
    }

    // Seals a text as the component does, but writes it without the accessers' checks on length
    // and characters. That is how records past the bounds get into the keychain. The save returns
    // a count, and zero means that nothing was written.
    static void storeEncrypted(const char* account, const std::string& plain) {
        ASSERT_GT(VevUraDLocalStorage::saveStringToKeychain(account, *ASSCommonUtils::encryptWithAESandBASE64(plain)), 0u);
    }

    // Packs the four switches into a JSON array in a fixed order: token mode, data mode, log
    // upload, GID. The expected values in the tests below rely on that order; the defaults read
    // [true, false, true, false].
    static json switches() {
        return {ASSSettingModel::getVkeySwitchInTokenMode(), ASSSettingModel::getVkeySwitchInDataMode(),
                ASSSettingModel::getLogUploadSwitch(), ASSSettingModel::getGidSwitch()};
    }
};

}  // namespace

// With nothing stored and no legacy file, the client id is a new random one. The pattern asks for
// an upper-case version 4 UUID: the third group begins with 4 and the fourth with 8, 9, A or B.
TEST_F(TokenState, FirstClientIdIsAStoredUuidThatSurvivesARelaunch) {
    // Remembered because looking for a legacy file must not change the working directory, which
    // the whole process shares.
    const auto cwd = std::filesystem::current_path();
    const std::string id = ASSStorageAccesser::getRandomizedID();
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << id;
    // A generated id goes to the random-id account. The other account is for ids adopted from
    // elsewhere and must stay empty, since an id found there would be taken instead.
    EXPECT_EQ(decrypted(ASSStorageAccesser::kRandomIdAccount), id);
    EXPECT_EQ(VevUraDLocalStorage::loadStringFromKeychain(ASSStorageAccesser::kApdidcAccount), std::nullopt);
    relaunch();
    EXPECT_EQ(ASSStorageAccesser::getRandomizedID(), id);
    EXPECT_EQ(std::filesystem::current_path(), cwd);
}

// Sixteen threads race to create the first id. If looking for an id and storing a new one were not
// one guarded step, two threads could both find nothing and return different ids.
TEST_F(TokenState, ConcurrentFirstCallsCreateOneClientId) {
    std::vector<std::string> ids(16);
    std::vector<std::thread> threads;
    // The vector has its full size before the threads start, so a thread writes to its own element
    // and the references stay valid without a lock.
    for (auto& id : ids) threads.emplace_back([&id] { id = ASSStorageAccesser::getRandomizedID(); });
    for (auto& t : threads) t.join();
    for (const auto& id : ids) EXPECT_EQ(id, ids[0]);
    // Equal answers are not enough: the id in the keychain must be the one handed out, or the next
    // launch would report a different client.
    EXPECT_EQ(decrypted(ASSStorageAccesser::kRandomIdAccount), ids[0]);
}

// Eight threads apply twenty answers apiece. The values flip with the thread and round numbers,
// for example "111" with "0" for thread 1 in round 0 and "000" with "1" in round 1, so updates
// keep changing the switches and saving them while getters read.
TEST_F(TokenState, ConcurrentGatewayAnswersLeaveConsistentSavedSwitches) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([i] {
            for (int n = 0; n < 20; ++n) {
                ASSSettingAccesser::updateSettingModel({{"vkeyon", (i + n) % 2 ? "111" : "000"}, {"logon", n % 2 ? "1" : "0"}});
                (void)ASSSettingModel::getGidSwitch();
            }
        });
    // Joined before the comparison, so that no update can fall between reading the saved record
    // and reading the switches.
    for (auto& t : threads) t.join();
    // The last save holds the switches as they stand.
    EXPECT_EQ(json::parse(*decrypted(ASSStorageAccesser::kConfigAccount)), ASSSettingModel::dictionary());
}

// Follows a legacy id from the file into the keychain, then checks the files that give no id. The
// order matters: once an id is stored the file no longer decides, so the stored id must be deleted
// before another file can have an effect.
TEST_F(TokenState, LegacyFileClientIdIsAdoptedAndDamagedFilesAreIgnored) {
    writeLegacyFile(siblingRecord(R"({"apdidc":"legacy-client"})"));
    const auto cwd = std::filesystem::current_path();
    EXPECT_EQ(ASSStorageAccesser::getRandomizedID(), "legacy-client");
    EXPECT_EQ(std::filesystem::current_path(), cwd);  // read by full path
    EXPECT_EQ(ASSStorageAccesser::loadApdidc(), "legacy-client");
    // Adoption stores the id under its own account and creates no random id, so there is one
    // client id and not two.
    EXPECT_EQ(VevUraDLocalStorage::loadStringFromKeychain(ASSStorageAccesser::kRandomIdAccount), std::nullopt);
    // The stored id wins over a later file.
    writeLegacyFile(siblingRecord(R"({"apdidc":"other"})"));
    EXPECT_EQ(ASSStorageAccesser::getRandomizedID(), "legacy-client");

    // Without this the adopted id would still win and the next file would not be looked at.
    VevUraDLocalStorage::deleteItemFromKeychain(ASSStorageAccesser::kApdidcAccount);
    writeLegacyFile(siblingRecord(R"({"apdidc":""})"));
    // An empty id in the file is handed back as it is but not stored: the keychain holds no item
    // afterwards, not even a random id.
    EXPECT_EQ(ASSStorageAccesser::getRandomizedID(), "");
    EXPECT_EQ(platform::Keychain::shared().itemCount(), 0u);

    // In turn: an id that is a number, an array instead of an object, JSON cut short, text outside
    // the Base64 alphabet, a sealed record that lost its first three characters, and an empty
    // file.
    const std::string damaged[] = {
        siblingRecord(R"({"apdidc":7})"), siblingRecord(R"(["apdidc"])"), siblingRecord("{\"apdidc\":"),
        "not base64!", siblingRecord(R"({"apdidc":"x"})").substr(3), "",
    };
    for (const auto& file : damaged) {
        SCOPED_TRACE(file);
        writeLegacyFile(file);
        EXPECT_EQ(ASSStorageAccesser::getApdidcFromFile(), std::nullopt);
    }
    // The last file written is the empty one, so the client id falls through to a new random UUID:
    // 32 hex digits and 4 hyphens make 36 characters.
    EXPECT_EQ(ASSStorageAccesser::getRandomizedID().size(), 36u);
}

// The shared record belongs to a sibling component, so its form cannot be taken for granted. The
// id is read from the "value" text inside the "apdid" object; any of the other shapes tried here
// gives nothing.
TEST_F(TokenState, PreviousApdidComesFromTheSharedRecordOrNothing) {
    // setPassword takes the service before the account, while loadStringFromKeychain elsewhere in
    // these tests takes the account first; swapping them would address another item.
    auto share = [](const std::string& text) {
        ASSERT_TRUE(apsec::VevUraDSSKeychain::setPassword(text, "sec_sdk_shared", "password"));
    };
    EXPECT_EQ(ASSStorageAccesser::loadPreviousApdid(), std::nullopt);
    share(siblingRecord(R"({"apdid":{"value":"APDID-1"}})"));
    EXPECT_EQ(ASSStorageAccesser::loadPreviousApdid(), "APDID-1");
    // The apdid as a bare text, a value that is a number, a record without an apdid, an array, a
    // sealed text with stray characters at its end, and text that holds only padding. Each
    // overwrites the good record shared above.
    const std::string damaged[] = {
        siblingRecord(R"({"apdid":"APDID-1"})"), siblingRecord(R"({"apdid":{"value":1}})"),
        siblingRecord(R"({"other":{}})"), siblingRecord("[]"), *ASSCommonUtils::encryptWithAESandBASE64("{}") + "+/",
        "====",
    };
    for (const auto& text : damaged) {
        SCOPED_TRACE(text);
        share(text);
        EXPECT_EQ(ASSStorageAccesser::loadPreviousApdid(), std::nullopt);
    }
}

// Separates two outcomes that callers treat differently. No record, or one that does not decipher,
// loads as nothing; a record that deciphers to damaged JSON loads as a model whose fields are
// missing.
TEST_F(TokenState, StorageRecordRoundTripsAndDamagedJsonGivesEmptyFields) {
    EXPECT_EQ(ASSStorageAccesser::loadStorageModelFromKeychain(), std::nullopt);
    // The model takes the apdid, time and token from the answer and the hash from the second
    // argument. The extra key is dropped, as the stored record checked below has exactly four
    // keys.
    auto model = ASSStorageModel::storageModelWithResponse(
        {{"apdid", "A"}, {"time", "1700000000"}, {"token", "T"}, {"extra", 1}}, "H");
    ASSERT_TRUE(ASSStorageAccesser::saveStorageModel(model));
    EXPECT_EQ(json::parse(*decrypted(ASSStorageAccesser::kStorageAccount)),
              json({{"apdid", "A"}, {"statichash", "H"}, {"token", "T"}, {"time", "1700000000"}}));
    EXPECT_EQ(ASSStorageAccesser::loadStorageModelFromKeychain(), model);

    // Missing fields are written as empty texts.
    ASSERT_TRUE(ASSStorageAccesser::saveStorageModel(ASSStorageModel::storageModelWithResponse({{"apdid", 5}}, std::nullopt)));
    // An apdid that is a number counts as missing. Since the four keys are written even then, the
    // stored record keeps one shape.
    EXPECT_EQ(json::parse(*decrypted(ASSStorageAccesser::kStorageAccount)),
              json({{"apdid", ""}, {"statichash", ""}, {"token", ""}, {"time", ""}}));

    // These decipher well, but are broken JSON, an array and a bare text. None is an object to
    // take fields from, so the result is an empty model and not nullopt.
    for (const char* plain : {"{damaged", "[1,2]", "\"text\""}) {
        SCOPED_TRACE(plain);
        storeEncrypted(ASSStorageAccesser::kStorageAccount, plain);
        EXPECT_EQ(ASSStorageAccesser::loadStorageModelFromKeychain(), ASSStorageModel{});
    }
    // Fields are judged one by one: the apdid is an array and is dropped, while the token beside
    // it survives.
    storeEncrypted(ASSStorageAccesser::kStorageAccount, R"({"apdid":["A"],"token":"T"})");
    auto partial = ASSStorageAccesser::loadStorageModelFromKeychain();
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->apdid, std::nullopt);
    EXPECT_EQ(partial->localToken, "T");

    // Written without sealing, so it fails at deciphering, one step before the JSON is parsed, and
    // reads as no record.
    ASSERT_GT(VevUraDLocalStorage::saveStringToKeychain(ASSStorageAccesser::kStorageAccount, "plain text"), 0u);
    EXPECT_EQ(ASSStorageAccesser::loadStorageModelFromKeychain(), std::nullopt);
}

// A stored result no accepted report could have left (an earlier version
// stored any non-blank text) reads as no stored result at all.
TEST_F(TokenState, AStoredResultPastTheBoundsReadsAsAbsent) {
    // The bound counts 1024 as allowed: the two texts differ by one character, so a row that uses
    // them tests the limit exactly.
    const std::string atBound(1024, 'T'), past(1025, 'T');
    struct Row {
        // The record is sealed as it stands, so it can hold fields that saveStorageModel would not
        // write, such as the padding in the last row.
        json record;
        bool loads;
    };
    const std::vector<Row> rows = {
        {{{"apdid", "A"}, {"statichash", "H"}, {"token", atBound}, {"time", "1700000000"}}, true},
        {{{"apdid", "A"}, {"statichash", "H"}, {"token", past}, {"time", "1700000000"}}, false},
        {{{"apdid", past}, {"token", "T"}}, false},
        {{{"apdid", "A"}, {"token", "T"}, {"time", past}}, false},
        {{{"apdid", "A"}, {"statichash", past}, {"token", "T"}}, false},
        {{{"apdid", std::string("A\0B", 3)}, {"token", "T"}}, false},
        {{{"apdid", "A"}, {"token", "T\r\n"}}, false},
        // Fields within bounds, but a record far larger than any we write.
        {{{"apdid", "A"}, {"token", "T"}, {"padding", std::string(20000, 'p')}}, false},
    };
    for (const auto& row : rows) {
        // Cut to 80 characters, since a failing row would otherwise print thousands of repeated
        // letters.
        SCOPED_TRACE(row.record.dump().substr(0, 80));
        storeEncrypted(ASSStorageAccesser::kStorageAccount, row.record.dump());
        const auto loaded = ASSStorageAccesser::loadStorageModelFromKeychain();
        EXPECT_EQ(loaded.has_value(), row.loads);
        // The single row that loads carries the token at the bound, so its text can be compared in
        // full to show that nothing was cut off.
        if (loaded) {
            EXPECT_EQ(loaded->localToken, atBound);
        }
        // A record read as none for its bounds is gone, so that the next
        // launch does not pay for it again.
        EXPECT_EQ(VevUraDLocalStorage::loadStringFromKeychain(ASSStorageAccesser::kStorageAccount).has_value(),
                  row.loads);
    }
    // Damaged JSON and a record that does not decipher are kept.
    storeEncrypted(ASSStorageAccesser::kStorageAccount, "{damaged");
    // Only a record refused for its bounds is deleted. This one gives an empty model and stays in
    // the keychain, and so does the unsealed text stored next.
    EXPECT_EQ(ASSStorageAccesser::loadStorageModelFromKeychain(), ASSStorageModel{});
    EXPECT_TRUE(VevUraDLocalStorage::loadStringFromKeychain(ASSStorageAccesser::kStorageAccount));
    ASSERT_GT(VevUraDLocalStorage::saveStringToKeychain(ASSStorageAccesser::kStorageAccount, "plain text"), 0u);
    EXPECT_EQ(ASSStorageAccesser::loadStorageModelFromKeychain(), std::nullopt);
    EXPECT_EQ(VevUraDLocalStorage::loadStringFromKeychain(ASSStorageAccesser::kStorageAccount), "plain text");

    // The same for the apdid a sibling component shared, whose record stays.
    for (const std::string& apdid : {past, std::string("A\x01")}) {
        // The id is nested under "value", as a sibling writes it, and the record replaces the one
        // from the round before.
        ASSERT_TRUE(apsec::VevUraDSSKeychain::setPassword(siblingRecord(json{{"apdid", {{"value", apdid}}}}.dump()),
                                                          "sec_sdk_shared", "password"));
        EXPECT_EQ(ASSStorageAccesser::loadPreviousApdid(), std::nullopt);
        // The bound is the same, but the record is another component's, so refusing its id must
        // not delete it.
        EXPECT_TRUE(VevUraDLocalStorage::loadStringFromKeychain("password", std::string("sec_sdk_shared")));
    }
}

// The client id keeps the apdid's bounds wherever it comes from: a stored
// id past them is deleted, a legacy file's is never adopted, and the client
// id then falls through to the random id.
TEST_F(TokenState, ClientIdsPastTheBoundsReadAsAbsent) {
    // Runs each unacceptable id through the places a client id can come from: the legacy file, the
    // adopted-id account and the random-id account. With all three refused, a new random id must
    // come out.
    const std::string atBound(1024, 'C'), past(1025, 'C');
    // One character too long, an embedded NUL, a DEL and a line break. The NUL case gives its
    // length explicitly, because a string built from the plain literal would end after "A".
    const std::string bad[] = {past, std::string("A\0B", 3), "A\x7f", "line\n"};
    for (const auto& id : bad) {
        SCOPED_TRACE(id.substr(0, 8));
        writeLegacyFile(siblingRecord(json{{"apdidc", id}}.dump()));
        // The bad id is refused on both ways in: reading the file yields nothing, and the save
        // method writes nothing.
        EXPECT_EQ(ASSStorageAccesser::getApdidcFromFile(), std::nullopt);
        EXPECT_FALSE(ASSStorageAccesser::saveApdidc(id));

        // Written directly, since saveApdidc has just refused the same id. With the file still in
        // place, the three sources now hold it at once.
        storeEncrypted(ASSStorageAccesser::kApdidcAccount, id);
        storeEncrypted(ASSStorageAccesser::kRandomIdAccount, id);
        const std::string clientId = ASSStorageAccesser::getRandomizedID();
        EXPECT_EQ(clientId.size(), 36u);
        EXPECT_EQ(decrypted(ASSStorageAccesser::kRandomIdAccount), clientId);  // a fresh random id
        EXPECT_EQ(VevUraDLocalStorage::loadStringFromKeychain(ASSStorageAccesser::kApdidcAccount), std::nullopt);
        // Refusing the file's id does not remove the file, unlike the keychain records, which are
        // deleted or replaced.
        EXPECT_TRUE(platform::readFile(platform::Sandbox::shared().documents() / "SecureSdkPrivateStore.store"));
        // Removes the random id just created, so that the next round begins without a usable
        // client id.
        VevUraDLocalStorage::deleteItemFromKeychain(ASSStorageAccesser::kRandomIdAccount);
    }

    // A sealed record far past the bound is deleted unopened; one that does
    // not decipher stays.
    ASSERT_GT(VevUraDLocalStorage::saveStringToKeychain(ASSStorageAccesser::kApdidcAccount,
                                                        *ASSCommonUtils::encryptWithAESandBASE64(std::string(4096, 'C'))),
              0u);
    // The 4096 characters are four times the bound, and the record is gone after this one read.
    // The "@@@" stored next does not decipher and is still there after its own read.
    EXPECT_EQ(ASSStorageAccesser::loadApdidc(), std::nullopt);
    EXPECT_EQ(VevUraDLocalStorage::loadStringFromKeychain(ASSStorageAccesser::kApdidcAccount), std::nullopt);
    ASSERT_GT(VevUraDLocalStorage::saveStringToKeychain(ASSStorageAccesser::kApdidcAccount, "@@@"), 0u);
    EXPECT_EQ(ASSStorageAccesser::loadApdidc(), std::nullopt);
    EXPECT_EQ(VevUraDLocalStorage::loadStringFromKeychain(ASSStorageAccesser::kApdidcAccount), "@@@");
    // Clears the undecipherable text, so that the adoption below starts from an empty account.
    VevUraDLocalStorage::deleteItemFromKeychain(ASSStorageAccesser::kApdidcAccount);

    // At the bound the legacy id is adopted; a file larger than any id makes
    // is not read, whatever it holds.
    writeLegacyFile(siblingRecord(json{{"apdidc", atBound}}.dump()));
    // With the random id and the adopted id both gone, the file decides. Its id of exactly 1024
    // characters is adopted and stored.
    EXPECT_EQ(ASSStorageAccesser::getRandomizedID(), atBound);
    EXPECT_EQ(ASSStorageAccesser::loadApdidc(), atBound);
    writeLegacyFile(siblingRecord(json{{"apdidc", "small"}, {"other", std::string(70000, 'o')}}.dump()));
    // The id in this file is short and valid; the 70,000 filler characters alone make the file too
    // large. The limit holds in getFromFile, so getApdidcFromFile has nothing to parse.
    EXPECT_EQ(ASSStorageAccesser::getFromFile(), std::nullopt);
    EXPECT_EQ(ASSStorageAccesser::getApdidcFromFile(), std::nullopt);
}

// The last login time, the switches and the app-list setting each have a
// bound: a record past it reads as absent and is deleted (the next launch
// reads nothing at all); one that does not decipher reads as absent and
// stays; one within it is read.
TEST_F(TokenState, OwnRecordsPastTheirBoundsReadAsAbsentAndAreDeleted) {
    // One row for each kind of record. The reader turns its result into JSON, so that a text, four
    // switches and a version with a list can go through the same loop.
    struct Case {
        const char* account;
        std::string within, past;
        std::function<json()> read;
        json absent, present;
    };
    // JSON needs a value to compare, so an absent login time is shown as the text "none".
    auto loginTime = [] { return json(ASSStorageAccesser::loadLastLoginTime().value_or("none")); };
    // Clears before it loads. Otherwise the switches from the step before would still be in
    // memory, and a record that was not read could pass for one that was. The list reader does the
    // same.
    auto readSwitches = [] {
        ASSSettingModel::clearSetting();
        ASSSettingModel::initializeSettings();
        return switches();
    };
    auto readList = [] {
        ASSApplistModel::clearSetting();
        ASSApplistModel::initializeSettings();
        return json{ASSApplistModel::getAppSchemeVersion(), ASSApplistModel::getAppSchemeList()};
    };
    // 40,000 characters are within the list's bound and 60,000 are past it, so the limit lies
    // between them. It is far wider than that of the switches record, which a padding of 1000
    // already exceeds.
    const std::string schemes(40000, 's');
    const Case cases[] = {
        {ASSStorageAccesser::kLastLoginTimeAccount, "1700000000.000000", std::string(300, '1'), loginTime, "none",
         "1700000000.000000"},
        {ASSStorageAccesser::kConfigAccount, R"({"vkeytokenon":0,"gidon":1})",
         R"({"vkeytokenon":0,"gidon":1,"pad":")" + std::string(1000, 'p') + "\"}", readSwitches,
         {true, false, true, false}, {false, false, true, true}},
        {ASSStorageAccesser::kListAccount, json{{"appschemeversion", "7"}, {"appschemelist", schemes}}.dump(),
         json{{"appschemeversion", "7"}, {"appschemelist", schemes + std::string(20000, 's')}}.dump(), readList,
         {"", ""}, {"7", schemes}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.account);
        // Within the bound the record is read and stays. For the switches, token mode 0 and GID 1
        // come from the record, while data mode and log upload keep their defaults.
        storeEncrypted(c.account, c.within);
        EXPECT_EQ(c.read(), c.present);
        EXPECT_TRUE(VevUraDLocalStorage::loadStringFromKeychain(c.account));

        storeEncrypted(c.account, c.past);
        EXPECT_EQ(c.read(), c.absent);
        EXPECT_EQ(VevUraDLocalStorage::loadStringFromKeychain(c.account), std::nullopt);
        // The deletion must have reached the store and not just memory: after a relaunch the
        // record is still absent.
        relaunch();
        EXPECT_EQ(c.read(), c.absent);

        ASSERT_GT(VevUraDLocalStorage::saveStringToKeychain(c.account, "@@@"), 0u);
        EXPECT_EQ(c.read(), c.absent);
        EXPECT_EQ(VevUraDLocalStorage::loadStringFromKeychain(c.account), "@@@");
        // Leaves the account empty for what follows. The last check of the test expects no list
        // record, and would otherwise find this "@@@".
        VevUraDLocalStorage::deleteItemFromKeychain(c.account);
    }
    // Nothing is written that the next launch would delete.
    EXPECT_FALSE(ASSStorageAccesser::saveCurrentLoginTime(std::string(300, '1')));
    // The setter takes the 60,000 characters into memory. It is the save that refuses them, and it
    // writes nothing.
    ASSApplistModel::setAppSchemeList(schemes + std::string(20000, 's'));
    EXPECT_FALSE(ASSApplistModel::saveSetting());
    EXPECT_EQ(VevUraDLocalStorage::loadStringFromKeychain(ASSStorageAccesser::kListAccount), std::nullopt);
}

// Checks the small records both through their loaders and as raw keychain text. An absent trust
// text and an empty client id are refused at saving, so an empty id cannot stand in the way of a
// real one later.
TEST_F(TokenState, SmallRecordsAreEncipheredExceptTheIntegrityLine) {
    EXPECT_TRUE(ASSStorageAccesser::saveCurrentLoginTime("1700000000.000000"));
    EXPECT_TRUE(ASSStorageAccesser::saveTrustData("trust"));
    EXPECT_FALSE(ASSStorageAccesser::saveTrustData(std::nullopt));
    EXPECT_FALSE(ASSStorageAccesser::saveApdidc(""));
    EXPECT_TRUE(ASSStorageAccesser::saveGID("gid"));
    EXPECT_TRUE(ASSStorageAccesser::saveJBErrorHistory("900150983cd24fb0d6963f7d28e17f72"));
    relaunch();
    EXPECT_EQ(ASSStorageAccesser::loadLastLoginTime(), "1700000000.000000");
    EXPECT_EQ(ASSStorageAccesser::loadTrustData(), "trust");
    EXPECT_EQ(ASSStorageAccesser::loadGID(), "gid");
    EXPECT_EQ(ASSStorageAccesser::loadApdidc(), std::nullopt);
    EXPECT_EQ(ASSStorageAccesser::loadJBErrorHistory(), "900150983cd24fb0d6963f7d28e17f72");
    // The raw text equals what was saved, so this record is stored unsealed, while the raw trust
    // record below differs from its plain text.
    EXPECT_EQ(VevUraDLocalStorage::loadStringFromKeychain(ASSStorageAccesser::kJBErrorAccount),
              "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_NE(VevUraDLocalStorage::loadStringFromKeychain(ASSStorageAccesser::kTrustAccount), "trust");
}

// Clearing removes the component's own records listed here and the shared one as well, and leaves
// the trust data.
TEST_F(TokenState, ClearStorageDeletesTheRecordsInOrderButKeepsTrustData) {
    const char* cleared[] = {ASSStorageAccesser::kStorageAccount, ASSStorageAccesser::kLastLoginTimeAccount,
                             ASSStorageAccesser::kRandomIdAccount, ASSStorageAccesser::kConfigAccount,
                             ASSStorageAccesser::kListAccount,     ASSStorageAccesser::kDfpAccount,
                             ASSStorageAccesser::kGidAccount,      ASSStorageAccesser::kJBErrorAccount,
                             ASSStorageAccesser::kApdidcAccount};
    auto fill = [&] {
        // The raw text "v" would not decipher, which does no harm here: these checks ask whether
        // an item exists, not what it says.
        for (const char* account : cleared) ASSERT_GT(VevUraDLocalStorage::saveStringToKeychain(account, "v"), 0u);
        ASSERT_TRUE(ASSStorageAccesser::saveTrustData("trust"));
        ASSERT_TRUE(apsec::VevUraDSSKeychain::setPassword("shared", "sec_sdk_shared", "password"));
    };
    fill();
    ASSStorageAccesser::clearStorage();
    for (const char* account : cleared)
        EXPECT_EQ(VevUraDLocalStorage::loadStringFromKeychain(account), std::nullopt) << account;
    // The shared record goes too, so a test that needs a previous apdid has to share it after
    // clearing and not before.
    EXPECT_EQ(VevUraDLocalStorage::loadStringFromKeychain("password", std::string("sec_sdk_shared")), std::nullopt);
    EXPECT_EQ(ASSStorageAccesser::loadTrustData(), "trust");

    // The first deletion is the report result's; one failure does not stop the rest.
    fill();
    // The next keychain operation fails, and that is the first one clearStorage makes. Which
    // record survives therefore shows which deletion comes first.
    platform::Keychain::shared().failNextOperations(1, platform::errSecInteractionNotAllowed);
    ASSStorageAccesser::clearStorage();
    EXPECT_EQ(VevUraDLocalStorage::loadStringFromKeychain(ASSStorageAccesser::kStorageAccount), "v");
    EXPECT_EQ(VevUraDLocalStorage::loadStringFromKeychain(ASSStorageAccesser::kApdidcAccount), std::nullopt);
    EXPECT_EQ(platform::Keychain::shared().itemCount(), 2u);  // the survivor and the trust data
}

// Walks one sequence of answers, each starting from the switches the one before left. The first
// three characters of "vkeyon" set token mode, data mode and GID, so "101" gives true, false,
// true; "logon" sets the log upload.
TEST_F(TokenState, GatewayAnswersSetSwitchesAndSaveOnlyOnChange) {
    EXPECT_EQ(switches(), json({true, false, true, false}));  // defaults
    struct Step {
        json answer;
        json expected;  // token mode, data mode, log upload, GID
        bool saved;
    };
    const Step steps[] = {
        {{{"vkeyon", "101"}}, {true, false, true, true}, true},
        {{{"vkeyon", "101"}}, {true, false, true, true}, false},  // no change, no write
        {{{"vkeyon", "10"}}, {true, false, true, true}, false},   // too short
        {{{"vkeyon", "0119"}}, {false, true, true, true}, true},  // extra characters ignored
        {{{"logon", "0"}}, {false, true, false, true}, true},
        {{{"logon", "00"}}, {false, true, false, true}, false},
        {{{"logon", 1}}, {false, true, false, true}, false},       // not a text
        {{{"vkeyon", "1x1"}, {"logon", "1"}}, {true, false, true, true}, true},
        {json::array(), {true, false, true, true}, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.answer.dump());
        // Removes the record an earlier step saved, so that a record found below was written by
        // this step. It stands before the write count is taken, which keeps it out of the
        // difference.
        VevUraDLocalStorage::deleteItemFromKeychain(ASSStorageAccesser::kConfigAccount);
        const auto writes = platform::Keychain::shared().writeCount();
        EXPECT_EQ(ASSSettingAccesser::updateSettingModel(step.answer), step.saved);
        EXPECT_EQ(switches(), step.expected);
        // One write for a changed answer and none otherwise. "1x1" with "logon" changes two
        // switches and still costs a single save; the x counts as off.
        EXPECT_EQ(platform::Keychain::shared().writeCount() - writes, step.saved ? 1u : 0u);
        if (step.saved) {
            const json stored = json::parse(*decrypted(ASSStorageAccesser::kConfigAccount));
            EXPECT_EQ(stored, ASSSettingModel::dictionary());
        }
    }

    // A relaunch forgets the switches until they are read back.
    ASSSettingModel::setGidSwitch(false);
    // Saved with the GID off, so the stored record now equals the defaults.
    ASSERT_TRUE(ASSSettingModel::saveSetting());
    relaunch();
    EXPECT_EQ(switches(), json({true, false, true, false}));
    // Because the record equals the defaults, one switch is turned off in memory first. Seeing it
    // on again shows that loading replaces what memory held.
    ASSSettingModel::setLogUploadSwitch(false);
    ASSSettingModel::initializeSettings();
    EXPECT_EQ(switches(), json({true, false, true, false}));
    ASSSettingModel::clearSetting();
    EXPECT_EQ(switches(), json({true, false, true, false}));
}

// A number or boolean turns a switch on when it equals 1, so 2 means off while 1.0 and true mean
// on. A missing key or a value of another type leaves that switch at its default, as does a record
// that is no JSON object.
TEST_F(TokenState, StoredSwitchesFailClosed) {
    struct Case {
        std::string plain;
        json expected;
    };
    const Case cases[] = {
        {R"({"vkeytokenon":0,"vkeydataon":1,"loguploadon":0,"gidon":1})", {false, true, false, true}},
        {R"({"vkeytokenon":2,"vkeydataon":1.0,"gidon":true})", {false, true, true, true}},
        {R"({"vkeytokenon":"0","vkeydataon":[1],"loguploadon":null})", {true, false, true, false}},  // wrong types
        {R"([0,1,0,1])", {true, false, true, false}},
        {"{broken", {true, false, true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain);
        // Back to the defaults before each case, since keys the record lacks would otherwise show
        // the values of the case before.
        ASSSettingModel::clearSetting();
        storeEncrypted(ASSStorageAccesser::kConfigAccount, c.plain);
        ASSSettingModel::initializeSettings();
        EXPECT_EQ(switches(), c.expected);
    }
    ASSSettingModel::clearSetting();
    ASSERT_GT(VevUraDLocalStorage::saveStringToKeychain(ASSStorageAccesser::kConfigAccount, "@@@"), 0u);
    ASSSettingModel::initializeSettings();
    EXPECT_EQ(switches(), json({true, false, true, false}));
    // A failing read leaves the defaults.
    storeEncrypted(ASSStorageAccesser::kConfigAccount, R"({"vkeytokenon":0})");
    // Set after the record is stored, so that the failure hits the read. The record says token
    // mode 0; a result of true shows that it was not used.
    platform::Keychain::shared().failNextOperations(1, platform::errSecInteractionNotAllowed);
    ASSSettingModel::initializeSettings();
    EXPECT_TRUE(ASSSettingModel::getVkeySwitchInTokenMode());
}

// The setting is a version and a list, held in memory and loaded from storage only on request. The
// version then decides whether an answer from the gateway announces a newer list.
TEST_F(TokenState, AppListSettingRoundTripsAndGatesVersionChecks) {
    EXPECT_EQ(ASSApplistModel::getAppSchemeVersion(), "");
    EXPECT_EQ(ASSApplistModel::getAppSchemeList(), "");
    ASSApplistModel::setAppSchemeVersion("3");
    // The list is kept as the JSON value it was given, so an array comes back as an array and a
    // text, further down, as a text.
    ASSApplistModel::setAppSchemeList(json::array({"alipay", "weixin"}));
    ASSERT_TRUE(ASSApplistModel::saveSetting());
    EXPECT_EQ(json::parse(*decrypted(ASSStorageAccesser::kListAccount)),
              json({{"appschemeversion", "3"}, {"appschemelist", {"alipay", "weixin"}}}));
    relaunch();
    EXPECT_EQ(ASSApplistModel::getAppSchemeVersion(), "");
    ASSApplistModel::initializeSettings();
    EXPECT_EQ(ASSApplistModel::getAppSchemeVersion(), "3");
    EXPECT_EQ(ASSApplistModel::getAppSchemeList(), json::array({"alipay", "weixin"}));

    // The held version is "3", so the same text is no update and "4" is one. A number or a missing
    // version is not an update either.
    EXPECT_FALSE(ASSSettingAccesser::verifyVersionUpdated({{"appver", "3"}}));
    EXPECT_TRUE(ASSSettingAccesser::verifyVersionUpdated({{"appver", "4"}}));
    EXPECT_FALSE(ASSSettingAccesser::verifyVersionUpdated({{"appver", 4}}));
    EXPECT_FALSE(ASSSettingAccesser::verifyVersionUpdated(json::object()));
    // While a request is under way even a different version is turned down, which keeps a second
    // request from starting. Clearing the setting resets this mark as well.
    ASSApplistModel::setIsInRequest(true);
    EXPECT_FALSE(ASSSettingAccesser::verifyVersionUpdated({{"appver", "4"}}));

    ASSApplistModel::clearSetting();
    EXPECT_EQ(ASSApplistModel::getAppSchemeVersion(), "");
    EXPECT_EQ(ASSApplistModel::getAppSchemeList(), "");
    EXPECT_FALSE(ASSApplistModel::isInRequest());

    // The two fields are judged apart: the version is a number and stays empty, while the list is
    // still taken.
    storeEncrypted(ASSStorageAccesser::kListAccount, R"({"appschemeversion":5,"appschemelist":"a,b"})");
    ASSApplistModel::initializeSettings();
    EXPECT_EQ(ASSApplistModel::getAppSchemeVersion(), "");  // not a text
    EXPECT_EQ(ASSApplistModel::getAppSchemeList(), "a,b");
}

}  // namespace token_state_tests
