// The identity and context store: the token item in the keychain, the
// context checks and refusals, and the two launch-URL assemblers.
#include "connectors/wechat/tests/WeChatConnectorFixture.hpp"
#include "platform/KeyedArchive.hpp"
#include "platform/Keychain.hpp"

namespace identity_store_tests {

using namespace wechat;
using namespace wechat::test;

namespace {

// Fixture for the tests that go through the one shared handler. The stored context sits in that
// handler and the token in the keychain, so steps within a test pass state on through these two,
// not through members of the fixture. A record or a check can succeed only after keepContext has
// put a request and its id in place.
class IdentityStoreTest : public WeChatConnectorTest {
protected:
    WeChatIdentityHandler& store() { return WeChatIdentityHandler::shareInstance(); }
    // An empty SendAuthReq is enough here: the checks ask whether a request is stored and compare
    // the id, and pass without the request being filled in.
    void keepContext(const std::string& cid = "cid-1") {
        store().setContextReq(std::make_shared<SendAuthReq>(), cid);
    }
    bool tokenLoggedInClear(const std::string& token) const { return loggedContaining(token); }
    // Plants bytes as the stored value without going through checkAndRecordTokenToKeychain, so a
    // test can store what that method would not write. The delete runs while the query still holds
    // no value, so it matches the old item whatever its content, and without it the add would meet
    // an existing item. Its result is not checked, since there may be nothing to delete. A failed
    // assert leaves this helper but not the calling test.
    static void putRawItem(const std::vector<std::uint8_t>& value) {
        auto query = WeChatIdentityHandler::keychainQuery();
        platform::SecItemDelete(query);
        query[platform::kSecValueData] = nlohmann::json::binary(value);
        ASSERT_EQ(platform::SecItemAdd(query), platform::errSecSuccess);
    }
};

}  // namespace

TEST_F(IdentityStoreTest, TokenIsOneKeychainItemThatIsReplacedAndSurvivesARestart) {
    ASSERT_TRUE(registered());
    keepContext();
    const std::string first = "first-secret-token", second = "second-secret-token";
    ASSERT_TRUE(store().checkAndRecordTokenToKeychain(first, std::string("cid-1"), nullptr));
    EXPECT_EQ(WeChatIdentityHandler::loadTokenFromKeychain(), first);
    // The same context id works a second time: a successful record does not use up the context.
    ASSERT_TRUE(store().checkAndRecordTokenToKeychain(second, std::string("cid-1"), nullptr));
    // The earlier item was deleted before the new one was added.
    EXPECT_EQ(platform::Keychain::shared().itemCount(), 1u);
    // The reload stands for the restart: the token has to come back from what the keychain itself
    // keeps.
    platform::Keychain::shared().reload();
    EXPECT_EQ(WeChatIdentityHandler::loadTokenFromKeychain(), second);

    nlohmann::json item;
    // The query names neither service nor account, so the item is found whatever these are and the
    // comparisons below look at what was really written. Asking for both attributes and data gives
    // one object that holds the value beside its attributes.
    auto query = nlohmann::json{{platform::kSecClass, platform::kSecClassGenericPassword},
                                {platform::kSecReturnAttributes, true},
                                {platform::kSecReturnData, true}};
    ASSERT_EQ(platform::SecItemCopyMatching(query, &item), platform::errSecSuccess);
    EXPECT_EQ(item[platform::kSecAttrService], std::string("WeChatConnectorKeyChainService_") + kBundleID);
    EXPECT_EQ(item[platform::kSecAttrAccount], "WeChatConnectorKeyChainAccount");
    EXPECT_EQ(item[platform::kSecAttrAccessible], platform::kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly);
    // The value is a keyed archive whose root is binary data, not the bare token text. The loader
    // depends on this form, and an archive of a plain string gives no token.
    auto archive = platform::KeyedUnarchiver::fromData(item[platform::kSecValueData].get_binary());
    ASSERT_TRUE(archive);
    auto root = archive->decodeRootObject();
    ASSERT_TRUE(root && root->is_binary());
    EXPECT_EQ(std::string(root->get_binary().begin(), root->get_binary().end()), second);

    // The log names the token by its digest, so two lines about one token can be matched without
    // the token being readable in either.
    EXPECT_TRUE(logged("wxlog:token sha256:" + WeChatApiUtil::sha256(second)));
    EXPECT_FALSE(tokenLoggedInClear(first));
    EXPECT_FALSE(tokenLoggedInClear(second));
    // The store never clears the context itself.
    EXPECT_TRUE(store().contextRequest());
}

TEST_F(IdentityStoreTest, RefusedRecordsGiveTheirCodeAndLeaveTheStoredToken) {
    ASSERT_TRUE(registered());
    keepContext();
    ASSERT_TRUE(store().checkAndRecordTokenToKeychain(std::string("kept-token"), std::string("cid-1"), nullptr));
    const std::string digest = WeChatApiUtil::sha256(std::string("other-token"));
    struct Case {
        const char* name;
        bool context;
        WXString token, cid;
        std::int64_t code;
        std::string message;
    };
    // Code 3 is for a missing context, 4 for an empty token or id, 5 for an id that differs. The
    // code 5 message puts the stored id first: with cid-1 kept and cid-2 given it reads
    // context[cid-1-cid-2]. The code 4 message shows the token as a digest but the id as it was
    // given.
    const std::vector<Case> cases = {
        {"no context", false, "other-token", "cid-1", 3, "app no context, req[(null)], contextID[(null)]"},
        {"empty token", true, "", "cid-1", 4, "wx token[" + WeChatApiUtil::sha256(std::string()) + "] or contextId[cid-1] is nil!"},
        {"empty context id", true, "other-token", "", 4, "wx token[" + digest + "] or contextId[] is nil!"},
        {"other context id", true, "other-token", "cid-2", 5, "context[cid-1-cid-2] not match"},
    };
    for (const auto& c : cases) {
        // Emptying the log and setting the context anew makes a case independent of the one
        // before; the first case clears the context that the later ones need.
        lines.clear();
        if (c.context) keepContext();
        else store().clearContext();
        WXError error;
        EXPECT_FALSE(store().checkAndRecordTokenToKeychain(c.token, c.cid, &error)) << c.name;
        EXPECT_EQ(error.domain, "WXConnectorRefreshTokenError") << c.name;
        EXPECT_EQ(error.code, c.code) << c.name;
        EXPECT_EQ(error.localizedDescription, c.message) << c.name;
        EXPECT_TRUE(logged("wxlog:Error:set token fail, errCode:" + std::to_string(c.code) + ", errLog:" + c.message))
            << c.name;
        EXPECT_FALSE(tokenLoggedInClear("other-token")) << c.name;
        // The old token is still there because the refusals come before the old item is deleted. A
        // delete moved ahead of the checks would lose it on a bad call.
        EXPECT_EQ(WeChatIdentityHandler::loadTokenFromKeychain(), "kept-token") << c.name;
    }
}

TEST_F(IdentityStoreTest, KeychainRefusingTheAddGivesCode6AndNoToken) {
    ASSERT_TRUE(registered());
    keepContext();
    // Two failures are needed: the delete takes the first and the add the second. The failed
    // delete is merely logged and the add is still tried, so the add's status decides code 6. The
    // load below runs normally again and finds nothing.
    platform::Keychain::shared().failNextOperations(2, platform::errSecNotAvailable);
    WXError error;
    EXPECT_FALSE(store().checkAndRecordTokenToKeychain(std::string("tok"), std::string("cid-1"), &error));
    EXPECT_EQ(error.code, 6);
    EXPECT_EQ(error.localizedDescription, "fail to add Keychain status:-25291");
    EXPECT_TRUE(logged("wxlog:Error:fail to delete Keychain before add status:-25291"));
    EXPECT_FALSE(WeChatIdentityHandler::loadTokenFromKeychain());
}

TEST_F(IdentityStoreTest, MissingOrCorruptStoredValuesGiveNoToken) {
    ASSERT_TRUE(registered());
    EXPECT_FALSE(WeChatIdentityHandler::loadTokenFromKeychain());
    // An absent item leaves two lines: one with the keychain status and one saying that the
    // resulting token is null.
    EXPECT_TRUE(logged("wxlog:Error:fail to load Keychain status:-25300, keyData null:1"));
    EXPECT_TRUE(logged("wxlog:token[(null)] is null"));

    // The three values fail at successive stages of loading: the bytes do not unarchive, the root
    // is a string where data is required, and the root is data but holds no bytes. An empty token
    // therefore counts as no token.
    const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> corrupt = {
        {"not an archive", {'n', 'o', 'p', 'e'}},
        {"archive of a string", *platform::KeyedArchiver::archivedData(nlohmann::json("a-token"))},
        {"archive of empty data", *platform::KeyedArchiver::archivedData(nlohmann::json::binary({}))},
    };
    for (const auto& [name, value] : corrupt) {
        putRawItem(value);
        EXPECT_FALSE(WeChatIdentityHandler::loadTokenFromKeychain()) << name;
    }
}

TEST_F(IdentityStoreTest, ContextCheckNeedsAStoredContextAndTheSameId) {
    EXPECT_FALSE(store().checkContextID(std::string("cid-1")));
    EXPECT_TRUE(logged("wxlog:Error:app no context, req[(null)], cid[(null)]"));
    keepContext();
    lines.clear();
    // With a context in place, an empty id is refused with a message of its own, apart from the
    // mismatch case that follows.
    EXPECT_FALSE(store().checkContextID(std::string()));
    EXPECT_TRUE(logged("wxlog:Error:cid is nil"));
    EXPECT_FALSE(store().checkContextID(std::string("cid-2")));
    EXPECT_TRUE(store().checkContextID(std::string("cid-1")));
    EXPECT_TRUE(store().contextRequest());
}

TEST_F(IdentityStoreTest, LaunchURLsCarryTheirPairsInOrder) {
    // These calls must come before registered(): both assemblers need the app id and give no URL
    // without one. The count of 2 shows that each logs the refusal once.
    EXPECT_FALSE(WeChatIdentityHandler::genWeChatUniversalLinkWithExtraUrl("x", {}, {}, {}, false));
    EXPECT_FALSE(WeChatIdentityHandler::genWeChatUrlSchemeUrl("x", false, false, {}, false));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "wxlog:Error:register app is nil"), 2);
    ASSERT_TRUE(registered());

    const std::string ul = std::string("https://") + kWeChatHelpHost + "/app/" + kAppID + "/";
    const std::string bundle = std::string("wechat_app_bundleId=") + kBundleID;
    struct Case {
        const char* name;
        WXString url;
        std::string expected;
    };
    // The URLs are built while this list is initialised, so registration has to be done by then.
    // The universal link supplies its own "?" when no extra URL is given. After "sendreq/?" the
    // first pair follows directly, while after "pay/?a=1" it is joined with "&". The length pair
    // counts the encoded text, so QUJD gives 4, and it is left out together with the data when
    // there is none.
    const std::vector<Case> cases = {
        {"universal link, nothing else", WeChatIdentityHandler::genWeChatUniversalLinkWithExtraUrl({}, {}, {}, {}, false),
         ul + "?" + bundle + "&_wechat_sdk_support_url_params=1"},
        {"universal link, everything",
         WeChatIdentityHandler::genWeChatUniversalLinkWithExtraUrl("pay/?a=1", "t o", "cid", "QUJD", true),
         ul + "pay/?a=1&wechat_auth_token=t%20o&wechat_auth_context_id=cid&" + bundle +
             "&_wechat_sdk_support_url_params=1&_wechat_sdk_erased_some_params=1&_wechat_sdk_biz_data_len=4"
             "&_wechat_sdk_biz_data=QUJD"},
        {"universal link, data kept whole",
         WeChatIdentityHandler::genWeChatUniversalLinkWithExtraUrl("sendreq/?", {}, {}, "QUJD", false),
         ul + "sendreq/?" + bundle + "&_wechat_sdk_support_url_params=1&_wechat_sdk_biz_data_len=4&_wechat_sdk_biz_data=QUJD"},
        {"scheme, no flags", WeChatIdentityHandler::genWeChatUrlSchemeUrl("sendreq/?", false, false, {}, false),
         std::string("weixin://app/") + kAppID + "/sendreq/?_wechat_sdk_support_url_params=1"},
        {"scheme, bundle and degrade", WeChatIdentityHandler::genWeChatUrlSchemeUrl("sendreq/?", true, true, "QUJD", false),
         std::string("weixin://app/") + kAppID + "/sendreq/?" + bundle +
             "&wechat_degrade_launch_by_scheme=1&_wechat_sdk_support_url_params=1&_wechat_sdk_biz_data_len=4"
             "&_wechat_sdk_biz_data=QUJD"},
    };
    // A missing URL is compared as "(none)", so it shows up as a readable mismatch instead of an
    // access to an empty optional.
    for (const auto& c : cases) EXPECT_EQ(c.url.value_or("(none)"), c.expected) << c.name;
}

TEST(WeChatLoggedURL, RedactsTheTokenAndCutsTo200) {
    EXPECT_EQ(wxLoggedURL("https://h/app/x/?wechat_auth_token=s3cr3t&b=1"), "https://h/app/x/?wechat_auth_token=***&b=1");
    EXPECT_EQ(wxLoggedURL("a?wechat_auth_token=s3cr3t"), "a?wechat_auth_token=***");
    // The 300-character token runs past the limit by itself, yet no piece of it is left at the
    // cut, and the three stars are not cut off either.
    auto cut = wxLoggedURL("https://h/?wechat_auth_token=" + std::string(300, 'z'));
    EXPECT_EQ(cut, "https://h/?wechat_auth_token=***");
    EXPECT_EQ(wxLoggedURL(std::string(250, 'u')).size(), 200u);
}

}  // namespace identity_store_tests
