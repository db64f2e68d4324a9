// The device identifier: its record, packing, the order of its stores and
// its fallbacks.
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "APSecSecuritySDK/Sources/tests/UtdidTestSupport.hpp"
#include "APSecSecuritySDK/Sources/utdid/UTDIDAES.hpp"
#include "APSecSecuritySDK/Sources/utdid/UTDIDBaseUtils.hpp"
#include "APSecSecuritySDK/Sources/utdid/UTDIDData.hpp"
#include "APSecSecuritySDK/Sources/utdid/UTDIDHelper.hpp"
#include "APSecSecuritySDK/Sources/utdid/UTDIDKeys.hpp"
#include "APSecSecuritySDK/Sources/utdid/UTDIDMain.hpp"
#include "APSecSecuritySDK/Sources/utdid/UTDIDPersistentConf.hpp"
#include "APSecSecuritySDK/Sources/utdid/UTDIDStringUtils.hpp"
#include "APSecSecuritySDK/Sources/utdid/UTDIDTypeConvert.hpp"
#include "APSecSecuritySDK/Sources/utdid/UTDevice.hpp"
#include "platform/Crypto.hpp"
#include "platform/Device.hpp"
#include "platform/ObjectRuntime.hpp"

namespace utdid_tests {

namespace {

using apsec::UTDevice;
using apsec::UTDIDData;
using apsec::UTDIDHelper;
using apsec::UTDIDMain;
using Bytes = std::vector<std::uint8_t>;
using nlohmann::json;

// Joins four bytes with the most significant first, so 00 00 01 02 reads as 258. Each byte is
// widened before its shift, because shifting a promoted signed int by 24 could run into the sign
// bit. There is no bounds check: at + 3 must lie inside the vector, so callers assert the size
// first.
std::uint32_t readBE(const Bytes& b, std::size_t at) {
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) |
           std::uint32_t(b[at + 3]);
}

// Text that does not decode becomes an empty vector, so a size check on the result fails plainly
// instead of an empty optional being read.
Bytes decodeText(const std::string& text) { return platform::crypto::base64Decode(text).value_or(Bytes{}); }

class UtdidTest : public utdidtest::UtdidTest {
protected:
    static platform::UserDefaults& defaults() { return platform::UserDefaults::standardUserDefaults(); }
    // Leaves the packed preference "PK_455469921" in place; a test that writes that key and needs
    // it gone must remove it itself.
    static void wipePreferences() {
        defaults().removeObjectForKey("UTDID");
        defaults().removeObjectForKey("UTDID_appUID");
    }
    // The store has a keychain item and a file, and both go, so neither copy is left to answer. A
    // folder that does not exist yet is no error for remove_all.
    static void wipeStore() {
        // Background saves of the store file land first, so none writes into
        // the folder while it is being removed.
        platform::MainLoop::shared().runUntilIdle();
        platform::SecItemDelete(itemQuery("Tavel"));
        std::filesystem::remove_all(platform::Sandbox::shared().documents() / ".UTSystemConfig");
    }
    static json storedC() { return apsec::UTDIDPersistentConf::initWithIdentifier("Tavel")->objectForKey("c"); }
    // The change stays on the shared device until reset() is called, so a test must reset it
    // before relying on the original model again.
    static void setMachine(const std::string& machine) {
        platform::Device::currentDevice().modify([&](platform::DeviceProfile& p) { p.machine = machine; });
    }
    // Bytes 14 to 17 hold plain fill instead of a genuine keyed check, yet the tests expect such a
    // record to pack, unpack and be served as the identifier. The right length is what matters
    // here.
    static Bytes recordFor(std::uint8_t fill) { return Bytes(UTDIDHelper::kRecordSize, fill); }
};

// The expected values follow h = 31 * h + c, starting from 0. For "abc": 97, then 97 * 31 + 98 =
// 3105, then 3105 * 31 + 99 = 96354. Bytes above 0x7F count as negative, so 0xC3 0xA9 gives -61 *
// 31 - 87 = -1978.
TEST_F(UtdidTest, HashCodeIsTheLibrarysSigned32BitTextHash) {
    const std::vector<std::pair<std::string, std::int32_t>> cases{
        {"", 0},
        {"abc", 96354},
        {"polygenelubricants", INT32_MIN},  // wraps
        {"\xff", -1},                          // bytes are signed
        {"\xc3\xa9", -61 * 31 - 87},
    };
    for (const auto& [text, hash] : cases) EXPECT_EQ(apsec::UTDIDStringUtils::hashCode(text), hash) << text;
}

TEST_F(UtdidTest, LibraryBase64BreaksLinesAfter64CharactersWhenMoreFollows) {
    using apsec::UTDIDTypeConvert;
    // 48 bytes encode to exactly 64 characters, the longest text without a break. One byte more
    // starts a second line, and 96 bytes fill two lines with no break after the last.
    const Bytes b48(48, 0xAB), b49(49, 0xAB), b96(96, 0xAB);
    EXPECT_EQ(UTDIDTypeConvert::NSData2Base64(b48), platform::crypto::base64Encode(b48));
    const std::string one = UTDIDTypeConvert::NSData2Base64(b49);
    EXPECT_EQ(one.size(), 64u + 2 + 4);
    EXPECT_EQ(one.substr(64, 2), "\r\n");
    EXPECT_EQ(one.substr(66), "qw==");
    const std::string two = UTDIDTypeConvert::NSData2Base64(b96);
    EXPECT_EQ(two, platform::crypto::base64Encode(b48) + "\r\n" + platform::crypto::base64Encode(b48));
    EXPECT_EQ(UTDIDTypeConvert::newBase64Encode("abc", 3, false), "YWJj");
    EXPECT_EQ(UTDIDTypeConvert::NSData2Base64({}), "");

    // A length of 28 with its single '=' at index 27 means a 20-byte digest: 18 bytes give 24
    // characters, and the last two give three more and one pad.
    const std::string mac = apsec::UTDIDBaseUtils::hmacBase64Value({'a', 'b', 'c'}, "key");
    EXPECT_EQ(mac.size(), 28u);
    EXPECT_EQ(mac.find('='), 27u);
    const std::string id = apsec::UTDIDBaseUtils::uniqueID();
    EXPECT_EQ(id.size(), 24u);
    EXPECT_EQ(decodeText(id).size(), 16u);
}

// Checks the layout of the 18 bytes: big-endian seconds at 0, the marker 3, 0 at 8 and 9, and the
// check at 14. The clock is read before and after generation because a second may pass in between,
// so the time is only bounded.
TEST_F(UtdidTest, ARecordCarriesTimeMarkerAndItsKeyedCheck) {
    const auto before = static_cast<std::uint32_t>(std::time(nullptr));
    const Bytes record = UTDIDMain::generateUtdid();
    const auto after = static_cast<std::uint32_t>(std::time(nullptr));
    ASSERT_EQ(record.size(), 18u);
    EXPECT_GE(readBE(record, 0), before);
    EXPECT_LE(readBE(record, 0), after);
    EXPECT_EQ(record[8], 3);
    EXPECT_EQ(record[9], 0);
    // The check covers the 14 bytes in front of it and cannot include itself. It is the text hash
    // of the base64 form of the keyed digest, not the digest's own first bytes.
    const Bytes head(record.begin(), record.begin() + 14);
    const std::string check = apsec::UTDIDBaseUtils::hmacBase64Value(head, apsec::utdid_keys::kRecordCheckKey);
    EXPECT_EQ(readBE(record, 14), static_cast<std::uint32_t>(apsec::UTDIDStringUtils::hashCode(check)));
    EXPECT_NE(UTDIDMain::generateUtdid(), record);  // random and UUID parts differ

    const std::string text = UTDevice::utdid();
    // 18 is a multiple of 3, so the record encodes to 18 / 3 * 4 = 24 characters with no padding.
    // Other tests use this pair, 24 characters and 18 bytes, as the shape of a real identifier.
    EXPECT_EQ(text.size(), 24u);
    EXPECT_EQ(text.find('='), std::string::npos);
    const Bytes stored = decodeText(text);
    ASSERT_EQ(stored.size(), 18u);
    EXPECT_EQ(stored[8], 3);
}

TEST_F(UtdidTest, PackingBindsTheRecordToTheMachineModel) {
    UTDIDHelper helper;
    const Bytes record = recordFor(0x5A);
    auto packed = helper.pack(record);
    ASSERT_TRUE(packed);
    EXPECT_EQ(packed->size(), 32u);
    EXPECT_EQ(helper.dePack(*packed), record);

    // A fresh helper is made after each model change, and `helper` is used only under the original
    // model, so the result does not hinge on when a helper reads the model.
    setMachine("iPad99,1");
    auto foreign = UTDIDHelper().pack(record);
    setMachine("");  // a device without a model packs with hash 0
    auto anyModel = UTDIDHelper().pack(record);
    // Has to run before reset(): `packed` is bound to the original model, and it is the empty
    // current model that switches the comparison off.
    EXPECT_EQ(UTDIDHelper().dePack(*packed), record) << "no model known: no check";
    platform::Device::currentDevice().reset();

    // With the original model back, a pack bound to another model is refused, while one carrying
    // hash 0 opens.
    EXPECT_FALSE(helper.dePack(*foreign));
    EXPECT_EQ(helper.dePack(*anyModel), record);

    // Untrusted input: anything but a whole packed record gives nothing.
    auto longer = apsec::UTDIDAES::AES256EncryptWithKey(Bytes(23, 1), "k");
    // The entries break different conditions: no bytes at all, one block of 16 where two are
    // needed, 31 bytes that do not divide into blocks, and 32 bytes that have the right length but
    // were never encrypted.
    const std::vector<std::pair<const char*, Bytes>> bad{
        {"empty", {}},
        {"one block short", Bytes(packed->begin(), packed->begin() + 16)},
        {"not whole blocks", Bytes(packed->begin(), packed->end() - 1)},
        {"random", Bytes(32, 0x11)},
        {"wrong record size", UTDIDHelper().pack(Bytes(17, 1)).value_or(Bytes(48, 2))},
    };
    for (const auto& [name, bytes] : bad) EXPECT_FALSE(helper.dePack(bytes)) << name;
    EXPECT_FALSE(helper.pack(Bytes(17, 1)));
}

// The second key is the first without its tail, so decrypting with it shows that characters past
// the sixteenth have no effect. Four bytes of data are padded to one block, hence the 16.
TEST_F(UtdidTest, CipherUsesTheFirst16BytesOfTheKeyText) {
    const Bytes plain{'d', 'a', 't', 'a'};
    auto sealed = apsec::UTDIDAES::AES256EncryptWithKey(plain, "0123456789abcdefIGNORED");
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->size(), 16u);
    EXPECT_EQ(apsec::UTDIDAES::AES256DecryptWithKey(*sealed, "0123456789abcdef"), plain);
    const Bytes key(16, 0);
    auto shortKey = apsec::UTDIDAES::AES256EncryptWithKey(plain, "");
    EXPECT_EQ(shortKey, platform::crypto::encrypt(platform::crypto::Cipher::AES, key, {}, plain));
}

// Where the identifier comes from after a relaunch, by what survived.
TEST_F(UtdidTest, TheIdentifierSurvivesTheLossOfEitherStore) {
    // `same` tells whether the identifier read after the loss must equal the one made before it.
    struct Case {
        const char* name;
        bool wipePreferences;
        bool wipeStore;
        bool same;
    };
    const Case cases[] = {
        {"relaunch", false, false, true},
        {"store lost: read from the preferences", false, true, true},
        {"preferences lost: read from the store", true, false, true},
        {"both lost: a new identifier", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both stores are wiped and the process forgotten at the start of a round, otherwise the
        // identifier of the previous case would be found again and `first` would not be new.
        wipePreferences();
        wipeStore();
        relaunch();
        const std::string first = UTDevice::utdid();
        EXPECT_EQ(UTDevice::utdid(), first);
        // This relaunch lets pending writes land before anything is wiped. The one after the wipe
        // empties the caches, so `again` can come only from what survived.
        relaunch();
        if (c.wipePreferences) wipePreferences();
        if (c.wipeStore) wipeStore();
        relaunch();
        const auto writes = keychainWrites();
        const std::string again = UTDevice::utdid();
        EXPECT_EQ(again == first, c.same) << first << " " << again;
        EXPECT_EQ(again.size(), 24u);
        if (!c.wipeStore && !c.wipePreferences) {
            // With both stores intact, reading the identifier must not write to the keychain
            // again.
            EXPECT_EQ(keychainWrites(), writes);
        }
        platform::MainLoop::shared().runUntilIdle();
        // Holds in the lost-preferences case too, so an identifier recovered from the store is
        // also written back to the preferences.
        EXPECT_EQ(defaults().objectForKey("UTDID").value("UTDID", ""), again);
    }
}

TEST_F(UtdidTest, FirstUseStoresThePreferenceRecordAndThePackedCopy) {
    const std::string id = UTDevice::utdid();
    const json record = defaults().objectForKey("UTDID");
    EXPECT_EQ(record.value("UTDID", ""), id);
    // 36 is the length of a UUID in text form, 32 digits and 4 hyphens.
    EXPECT_EQ(record.value("UTDID_appUID", "").size(), 36u);
    EXPECT_TRUE(record.at("UTDID_createdTS").contains("$date"));
    EXPECT_FALSE(record.contains("UTDID_optOutTS"));
    const json c = storedC();
    ASSERT_TRUE(c.is_binary());
    // The store keeps the packed raw bytes and the preferences the base64 text, so the two are
    // compared after unpacking one and decoding the other.
    EXPECT_EQ(UTDIDHelper().dePack(c.get_binary()), decodeText(id));

    // A stored install id is reused.
    wipePreferences();
    wipeStore();
    relaunch();
    // Set after the wipe, since wipePreferences removes this key as well. With both stores empty a
    // new record is made, and it must take over this value instead of a new UUID.
    defaults().setObject("MY-APP-UID", "UTDID_appUID");
    UTDevice::utdid();
    EXPECT_EQ(defaults().objectForKey("UTDID").value("UTDID_appUID", ""), "MY-APP-UID");
}

TEST_F(UtdidTest, APackedPreferenceWinsOverTheStore) {
    // This first call fills the store with another identifier. Were the store asked before the
    // packed preference, that one would come back and the comparison at the end would fail.
    UTDevice::utdid();
    const Bytes record = recordFor(0x42);
    wipePreferences();
    defaults().setObject(json::binary(*UTDIDHelper().pack(record)), "PK_455469921");
    relaunch();
    EXPECT_EQ(UTDevice::utdid(), platform::crypto::base64Encode(record));
}

TEST_F(UtdidTest, APackFromAnotherModelIsRefusedUnlessItsModelHashIsZero) {
    const Bytes record = recordFor(0x24);
    setMachine("iPod1,1");
    const Bytes foreign = *UTDIDHelper().pack(record);
    setMachine("");
    const Bytes anyModel = *UTDIDHelper().pack(record);
    platform::Device::currentDevice().reset();

    // The pack is written straight into the store with the preferences wiped, so it is the only
    // source. One body covers both outcomes: the identifier equals the record exactly when the
    // pack is acceptable.
    for (const auto& [packed, accepted] : {std::pair{foreign, false}, std::pair{anyModel, true}}) {
        wipePreferences();
        wipeStore();
        auto conf = apsec::UTDIDPersistentConf::initWithIdentifier("Tavel");
        conf->setObject(json::binary(packed), "c");
        conf->commit();
        relaunch();
        const std::string id = UTDevice::utdid();
        EXPECT_EQ(id == platform::crypto::base64Encode(record), accepted);
        EXPECT_EQ(id.size(), 24u);
        if (!accepted) {
            EXPECT_NE(storedC().get_binary(), packed) << "the refused copy is replaced";
        }
    }
}

// Records other code may have written: a wrong type counts as absent.
TEST_F(UtdidTest, StoredValuesOfTheWrongTypeAreIgnored) {
    // Each entry damages one place. It is applied after the wipes, so the damaged value is the
    // only thing stored and the expected outcome is a complete new identifier.
    const std::vector<std::pair<const char*, std::function<void()>>> damage{
        {"UTDID is a number", [] { defaults().setObject(5, "UTDID"); }},
        {"UTDID holds a number", [] { defaults().setObject({{"UTDID", 5}}, "UTDID"); }},
        {"UTDID holds an empty text", [] { defaults().setObject({{"UTDID", ""}}, "UTDID"); }},
        {"packed preference is text", [] { defaults().setObject("AAAA", "PK_455469921"); }},
        {"store c is text", [] {
             auto conf = apsec::UTDIDPersistentConf::initWithIdentifier("Tavel");
             conf->setObject("AAAA", "c");
             conf->commit();
         }},
        {"appUID is a number", [] { defaults().setObject(7, "UTDID_appUID"); }},
    };
    for (const auto& [name, apply] : damage) {
        SCOPED_TRACE(name);
        wipePreferences();
        wipeStore();
        // wipePreferences does not touch this key, so without the removal the text set by one
        // entry would still be there for the entries after it.
        defaults().removeObjectForKey("PK_455469921");
        apply();
        relaunch();
        const std::string id = UTDevice::utdid();
        EXPECT_EQ(id.size(), 24u);
        EXPECT_EQ(decodeText(id).size(), 18u);
        EXPECT_EQ(defaults().objectForKey("UTDID").value("UTDID", ""), id);
    }
}

// The samples fail in different ways: too short, characters outside the base64 alphabet, and valid
// base64 that is too long. The store is not wiped between rounds, so only the shape and stability
// of the replacement are checked, not that it is newly generated.
TEST_F(UtdidTest, AMalformedStoredIdentifierIsReplacedOnTheFirstCall) {
    for (const char* bad : {"short", "!!!!!!!!!!!!!!!!!!!!!!!!", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}) {
        SCOPED_TRACE(bad);
        defaults().setObject({{"UTDID", bad}}, "UTDID");
        relaunch();
        const std::string id = UTDevice::utdid();
        EXPECT_EQ(id.size(), 24u);
        EXPECT_NE(id, bad);
        EXPECT_EQ(decodeText(id).size(), 18u);
        EXPECT_EQ(UTDevice::utdid(), id);
    }
}

TEST_F(UtdidTest, AnOptedOutRecordGivesZerosThenAFreshIdentifier) {
    // The seconds count from 1 January 2001, the platform's reference date: 978307200 + 700000000
    // = 1678307200 in Unix time, which is the 2023-03-08 20:26:40 expected in the description.
    const json optOut{{"$date", 700000000.0}};
    defaults().setObject({{"UTDID_optOutTS", optOut}, {"UTDID_slot", 1}}, "UTDID");
    defaults().setObject("APP-UID", "UTDID_appUID");

    apsec::UTDIDError error;
    // The opted-out answer is 40 zeros, not the 24 characters of an identifier, so the two can be
    // told apart by length.
    EXPECT_EQ(UTDIDData::dataWithError(&error), std::string(40, '0'));
    EXPECT_EQ(error.domain, "com.UTDID");
    EXPECT_EQ(error.code, 1);
    EXPECT_EQ(error.description,
              "Application with unique id APP-UID is opted-out from idData as of 2023-03-08 20:26:40 +0000");
    // The same call also rewrites the record: the opt-out date stays, it doubles as the creation
    // date the record lacked, and an identifier is added.
    const json record = defaults().objectForKey("UTDID");
    EXPECT_EQ(record.at("UTDID_createdTS"), optOut);
    EXPECT_EQ(record.at("UTDID_optOutTS"), optOut);
    EXPECT_EQ(record.value("UTDID", "").size(), 24u);

    // The second call overwrites the same error object and answers from memory, so code 0 replaces
    // the opt-out code 1.
    UTDIDData::dataWithError(&error);
    EXPECT_EQ(error.code, 0);
    EXPECT_EQ(error.description, "UTDIDData in cache from first call");

    const std::string id = UTDevice::utdid();
    EXPECT_EQ(id.size(), 24u);
    EXPECT_EQ(decodeText(id).size(), 18u);
    EXPECT_EQ(UTDIDData::data(), id);
}

TEST_F(UtdidTest, WhenPackingFailsNothingIsStoredAndTheAnswerIsTwentyFourE) {
    UTDIDHelper::setPackingFailsForTesting(true);
    EXPECT_EQ(UTDevice::utdid(), "eeeeeeeeeeeeeeeeeeeeeeee");
    EXPECT_EQ(UTDevice::utdid(), "eeeeeeeeeeeeeeeeeeeeeeee");
    EXPECT_TRUE(defaults().objectForKey("UTDID").is_null());
    EXPECT_TRUE(storedC().is_null());

    // There is no relaunch in between, so getting a real identifier now shows that the failure
    // answer was not kept in the process's cache.
    UTDIDHelper::setPackingFailsForTesting(false);
    const std::string id = UTDevice::utdid();
    EXPECT_EQ(id.size(), 24u);
    EXPECT_EQ(defaults().objectForKey("UTDID").value("UTDID", ""), id);
}

TEST_F(UtdidTest, ThirtyTwoThreadsGetOneValue) {
    defaults().setObject({{"UTDID", "damaged"}}, "UTDID");  // the first caller also replaces it
    relaunch();
    // Sized before the threads start and never resized, and each thread writes only its own
    // element, so no lock is needed. The elements are read after the joins.
    std::vector<std::string> seen(32);
    std::vector<std::thread> threads;
    std::atomic<bool> go{false};
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            seen[i] = UTDevice::utdid();
        });
    // The threads spin until this point so that many of them reach the first call together, where
    // a missing guard could produce two identifiers.
    go = true;
    for (auto& t : threads) t.join();
    const std::set<std::string> distinct(seen.begin(), seen.end());
    ASSERT_EQ(distinct.size(), 1u);
    EXPECT_EQ(seen[0].size(), 24u);
    EXPECT_EQ(UTDevice::utdid(), seen[0]);
}

TEST_F(UtdidTest, TheRuntimeReachesUtdidThroughTheClassHook) {
    ASSERT_NE(UTDevice::registerClass(), nullptr);
    platform::ClassInfo* cls = platform::classFromString("UTDevice");
    ASSERT_NE(cls, nullptr);
    // at() throws when the hook is not attached, and the pointer cast is unchecked, so the type
    // named here must be the one registerClass attached.
    auto hook = std::static_pointer_cast<UTDevice::UtdidHook>(cls->attachments.at(UTDevice::kUtdidHook));
    EXPECT_EQ(hook->utdid(), UTDevice::utdid());
    // Registering again gives back the same class, so callers need not know whether it was done
    // before.
    EXPECT_EQ(UTDevice::registerClass(), cls);

    EXPECT_TRUE(UTDevice::setAppkey("key", "secret"));
    EXPECT_FALSE(UTDevice::setAppkey("", "secret"));
    EXPECT_FALSE(UTDevice::setAppkey("key", ""));
    EXPECT_EQ(UTDevice::aid("app", "token"), "");
}

}  // namespace

}  // namespace utdid_tests
