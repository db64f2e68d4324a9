/*
 * Checks the JSON context that the connector appends to an order: its members, its closing SHA-256
 * digest, and how it merges with a context the merchant already put there. Tests change the
 * bundle's information dictionary, the defaults and the configuration, then read the context back
 * through verified(), which recomputes the digest before handing over the members. For whole
 * orders, contextOf() first cuts the context from the end of the text. An order whose own context
 * cannot be read must come back unchanged.
 */
#include <gtest/gtest.h>

#include "connectors/alipay/BizContext.hpp"
#include "connectors/alipay/gateway/APConfig.hpp"
#include "platform/Bundle.hpp"
#include "platform/Crypto.hpp"
#include "platform/Utf8.hpp"
#include "platform/UserDefaults.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace biz_context_tests {

namespace {

using alipay::BizContext;
using nlohmann::json;

class BizContextTest : public qvtest::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // The main bundle is shared by the whole process, so its dictionary is kept here and put
        // back in TearDown().
        savedInfo = platform::Bundle::mainBundle().infoDictionary();
        platform::Bundle::mainBundle().setInfoDictionary(
            {{"CFBundleIdentifier", "com.example.shop"}, {"CFBundleVersion", "42"}});
        // The configuration object outlives a test as well. Reading it again from the store drops
        // values that an earlier test set in memory.
        alipay::APConfig::shared().reloadFromStore();
    }
    void TearDown() override {
        platform::Bundle::mainBundle().setInfoDictionary(savedInfo);
        PlatformTest::TearDown();
    }

    // Checks the closing digest of a context text and answers its members.
    static json verified(const std::string& text) {
        const std::string marker = ",\"digest\":\"";
        // Searched from the end, since the digest is the last member and a merchant's value
        // further forward might contain the same text.
        const auto at = text.rfind(marker);
        EXPECT_NE(at, std::string::npos) << text;
        if (at == std::string::npos) return nullptr;
        // After the marker come 64 hexadecimal digits, then the closing quote and brace, which are
        // the 2. Anything after the digest makes the length wrong.
        EXPECT_EQ(text.size(), at + marker.size() + 64 + 2) << text;
        // The digest covers the text as it was before the digest was added. For
        // {"a":1,"digest":"..."} the cut falls at the comma, and the added brace gives {"a":1}.
        const std::string signedText = text.substr(0, at) + "}";
        EXPECT_EQ(text.substr(at + marker.size(), 64),
                  platform::crypto::hexLower(platform::crypto::sha256(signedText)));
        auto members = json::parse(text);
        members.erase("digest");
        return members;
    }

    // The context parameter's value at the end of an order.
    static std::string contextOf(const std::string& order, bool quoted) {
        // The style of the order decides whether the value stands in quotes. The context has to be
        // the last parameter, because everything after the key is taken as its value.
        const std::string key = quoted ? "&bizcontext=\"" : "&bizcontext=";
        const auto at = order.rfind(key);
        EXPECT_NE(at, std::string::npos) << order;
        std::string value = order.substr(at + key.size());
        if (quoted) {
            EXPECT_EQ(value.back(), '"');
            value.pop_back();
        }
        return value;
    }

    json savedInfo;
};

TEST_F(BizContextTest, MembersDescribeTheApplicationAndTheConnector) {
    auto& defaults = platform::UserDefaults::standardUserDefaults();
    auto members = verified(BizContext::getBizContext());
    EXPECT_EQ(members, (json{{"appkey", "8634463962127510"}, {"ty", "ios_lite"}, {"sv", "h.a.3.8.17"},
                             {"an", "com.example.shop"}, {"av", "42"}, {"lc", "u"}, {"extInfo", json::object()}}));

    // Three sources add members: the stored type urlpay gives sc, the token record gives the two
    // externAppToken members, and the configuration switch turns lc from u to s.
    defaults.setObject("urlpay", "ali_type");
    defaults.setObject({{"mqp_app_token_key", "T1"}, {"mqp_app_token_type_key", "s"}}, "ap_app_token_info");
    alipay::APConfig::shared().updateConfig({{"disable_universal_link", "10000"}});
    members = verified(BizContext::getBizContext());
    EXPECT_EQ(members["sc"], "h5tonative");
    EXPECT_EQ(members["lc"], "s");
    EXPECT_EQ(members["externAppToken"], "T1");
    EXPECT_EQ(members["externAppTokenType"], "s");

    // An empty token record adds nothing; an application without an
    // information dictionary gives empty identity texts.
    defaults.setObject("pay", "ali_type");
    defaults.setObject(json::object(), "ap_app_token_info");
    platform::Bundle::mainBundle().setInfoDictionary(json::object());
    members = verified(BizContext::getBizContext());
    EXPECT_FALSE(members.contains("sc"));
    EXPECT_FALSE(members.contains("externAppToken"));
    EXPECT_EQ(members["an"], "");
    EXPECT_EQ(members["av"], "");
    // Present but without a version: the member is left out.
    platform::Bundle::mainBundle().setInfoDictionary({{"CFBundleIdentifier", "com.example.shop"}});
    EXPECT_FALSE(verified(BizContext::getBizContext()).contains("av"));
}

TEST_F(BizContextTest, OrdersGetTheContextAppendedInTheirOwnStyle) {
    // Taken once as the base for all cases. Nothing in the loop changes the application or the
    // settings, so the connector's own members stay the same.
    const json connector = verified(BizContext::getBizContext());
    auto with = [&](json extra) {
        json all = connector;
        // Merchant members are written over the connector's, so with {"ty":"shop"} the expected ty
        // is shop and not ios_lite.
        for (auto it = extra.begin(); it != extra.end(); ++it) all[it.key()] = *it;
        return all;
    };
    struct Case {
        const char* order;
        bool quoted;
        const char* base;
        json merchant;
    } cases[] = {
        {"a=1&b=2", false, "a=1&b=2", json::object()},
        {"a=\"1\"&b=\"2\"", true, "a=\"1\"&b=\"2\"", json::object()},
        // A merchant context mid-order leaves its place; the merchant wins.
        {"a=\"1\"&bizcontext=\"{\"x\":\"y\",\"ty\":\"shop\"}\"&b=\"2\"", true, "a=\"1\"&b=\"2\"",
         {{"x", "y"}, {"ty", "shop"}}},
        {"a=1&bizcontext={\"x\":\"y\"}&b=2", false, "a=1&b=2", {{"x", "y"}}},
        // As the first parameter.
        {"bizcontext=\"{\"x\":1}\"&a=\"1\"", true, "a=\"1\"", {{"x", 1}}},
        // Nested objects are read whole.
        {"a=\"1\"&bizcontext=\"{\"k\":{\"n\":1},\"m\":2}\"", true, "a=\"1\"", {{"k", {{"n", 1}}}, {"m", 2}}},
        {"a=1&bizcontext={\"k\":{\"n\":1}}&b=2", false, "a=1&b=2", {{"k", {{"n", 1}}}}},
    };
    for (const auto& c : cases) {
        const std::string out = BizContext::appendBizContextIntoOrderStr(c.order);
        // Wherever the merchant's context stood, the merged one goes to the end, after the
        // remaining parameters in their old order and in the same quoting style.
        const std::string prefix = std::string(c.base) + (c.quoted ? "&bizcontext=\"" : "&bizcontext=");
        EXPECT_EQ(out.rfind(prefix, 0), 0u) << c.order << " → " << out;
        EXPECT_EQ(verified(contextOf(out, c.quoted)), with(c.merchant)) << c.order;
    }
}

TEST_F(BizContextTest, APercentEncodedMerchantContextIsMergedAndEncodedAgain) {
    const std::string out = BizContext::appendBizContextIntoOrderStr("a=1&bizcontext=%7B%22x%22%3A%22y%20z%22%7D");
    ASSERT_EQ(out.rfind("a=1&bizcontext=%7B", 0), 0u) << out;
    // The digest was made over the plain JSON, so the value has to be decoded before verified()
    // can check it.
    auto decoded = platform::percentDecodeUTF8(contextOf(out, false));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(verified(*decoded)["x"], "y z");
}

// The four texts fail in different ways: no JSON at all, an object that is not closed, an invalid
// percent sequence, and valid JSON that is an array and not an object.
TEST_F(BizContextTest, AnUnreadableMerchantContextLeavesTheOrderAsItCame) {
    const char* orders[] = {
        "a=1&bizcontext=notjson&b=2",
        "a=\"1\"&bizcontext=\"{broken\"&b=\"2\"",
        "a=1&bizcontext=%ZZ",
        "a=1&bizcontext=[1,2]",
    };
    for (const char* order : orders) EXPECT_EQ(BizContext::appendBizContextIntoOrderStr(order), order);
    // One part only: nothing to take apart.
    EXPECT_EQ(BizContext::appendBizContextIntoOrderStr("bizcontext={}"), "bizcontext={}");
    // Asked directly, an unreadable context gives no value, which is how the order's text comes to
    // be left alone.
    EXPECT_FALSE(BizContext::getBizContextWithExBizContext(""));
    EXPECT_FALSE(BizContext::getBizContextWithExBizContext("}{"));
}

}  // namespace

}  // namespace biz_context_tests
