/*
 * Exercises the wallet service call in both directions: the nested URLs a task builds, the order
 * in which it opens them, how reply URLs are parsed, and what is masked before a URL enters the
 * track record. The switching tests build a task with authTask(), start it, drain the main loop
 * and then read what Applications recorded or what the simulated wallet received. A controlled
 * clock and predictable UUIDs let whole URLs and tokens be compared literally. User defaults, the
 * open transaction and the installed wallet are shared state read during a build, so a test has to
 * set them first.
 */
#include <gtest/gtest.h>

#include "connectors/alipay/services/AFServiceHelper.hpp"
#include "connectors/alipay/services/AFServiceResponse.hpp"
#include "connectors/alipay/services/AFServiceTask.hpp"
#include "connectors/alipay/tests/SimulatedWalletPeer.hpp"
#include "connectors/alipay/tracking/APTrackManager.hpp"
#include "connectors/alipay/tracking/MQPTrackUtil.hpp"
#include "connectors/alipay/webcashier/MMPTools.hpp"
#include "platform/MainLoop.hpp"

namespace wallet_service_tests {

namespace {

using alipay::AFResCode;
using alipay::AFServiceHelper;
using alipay::AFServiceResponse;
using alipay::AFServiceTask;
using alipay::MMPTools;
using alipaytest::base64Of;
using alipaytest::dispatchPayload;
using alipaytest::locationOf;
using alipaytest::queryItems;
using alipaytest::queryValue;
using nlohmann::json;

class WalletServiceCall : public alipaytest::ServiceTest {
protected:
    // The two parameters hold characters that need escaping: "1 2" must become "1%202" and "x&y+z"
    // must become "x%26y%2Bz". The entries of extraInfo reappear inside mqpLoc. Passing
    // std::nullopt for the scheme or the link is how a test gets a task without one.
    std::shared_ptr<AFServiceTask> authTask(const std::optional<std::string>& scheme = "demoapp://",
                                            const std::optional<std::string>& ulink = alipaytest::kOwnLink) {
        auto task = AFServiceTask::buildTaskWithAppId("20000067", {{"a", "1 2"}, {"b", "x&y+z"}}, scheme, ulink,
                                                      nullptr);
        task->extraInfo = {{"ts_api_invoke", "1700000000000"}, {"call_type", "oa-AccountAuth"}};
        return task;
    }
};

TEST_F(WalletServiceCall, LayersNestAsTheWalletReadsThem) {
    auto task = authTask();
    // Asserted first because this value is written out literally in the expected JSON below.
    ASSERT_EQ(task->session(), uuid(1));
    const std::string dispatch = task->buildUrlScheme();

    // Layer 2: Base64 of the compact JSON object, keys absent when their
    // value is, "x://" kept as "x".
    const std::string prefix = "apmqpdispatch://dispatch/payload?";
    // rfind with position 0 matches only at the start, so this is a prefix test. It is an ASSERT
    // because the substr below relies on the prefix being there.
    ASSERT_EQ(dispatch.rfind(prefix, 0), 0u) << dispatch;
    auto bytes = platform::crypto::base64Decode(dispatch.substr(prefix.size()));
    ASSERT_TRUE(bytes);
    // mqpLoc is itself a JSON object with sorted keys. Its braces and quotes are escaped, while
    // ':', ',' and '/' stay as they are. Both ts_callsp and the end of the token come from the
    // fixed clock, 1700000000123.
    const std::string layer1 =
        "alipays://platformapi/startapp?appId=20000067&a=1%202&b=x%26y%2Bz&mqpPkgName=com.example.app&mqpScene=sdk"
        "&mqpLoc=%7B%22app_name%22:%22com.example.app%22,%22call_type%22:%22oa-AccountAuth%22,"
        "%22sdk_type%22:%22alipay%22,%22sdk_ver%22:%2215.8.30%22,"
        "%22token%22:%22EP11cb73c5023719996e3b5a34e1db6d387_1700000000123%22,"
        "%22ts_api_invoke%22:%221700000000000%22,%22ts_callsp%22:%221700000000123%22,"
        "%22ts_callsp_type%22:%22scheme%22,%22ulink%22:%22https://app.example.com/cb%22%7D";
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()),
              R"({"mqpURL":")" + layer1 +
                  R"(","scheme":"demoapp","session":"00000000-0000-4000-8000-000000000001","ulink":"https://app.example.com/cb"})");

    // Layer 3: the whole dispatch URL is one escaped query value.
    auto link = AFServiceTask::universalLinkFor(dispatch);
    // The link is optional, so it must be checked before it is dereferenced.
    ASSERT_TRUE(link);
    const std::string linkPrefix = "https://wallet.example.com/p/s/ulink/?scheme=apmqpdispatch%3A%2F%2Fdispatch%2Fpayload%3F";
    ASSERT_EQ(link->rfind(linkPrefix, 0), 0u) << *link;
    // Base64 may contain '+', '/' and '=', and a bare '&' would cut the value short, so none of
    // them may remain. The search starts behind the prefix because the prefix has separators of
    // its own.
    EXPECT_EQ(link->find_first_of("+/=&", linkPrefix.size()), std::string::npos);
    EXPECT_EQ(queryValue(*link, "scheme"), dispatch);
}

// The token and its type are judged separately: a number under the token key drops the token but
// keeps "ty" beside it, and a token without a type is still sent.
TEST_F(WalletServiceCall, LocationObjectCarriesOnlyTheAppTokenEntriesThatAreThere) {
    struct Case {
        json stored;
        json expectedToken, expectedType;  // null: left out
    } cases[] = {
        {nullptr, nullptr, nullptr},
        {json::object(), nullptr, nullptr},
        {{{"mqp_app_token_key", "T1"}}, "T1", nullptr},
        {{{"mqp_app_token_key", "T1"}, {"mqp_app_token_type_key", "ty"}}, "T1", "ty"},
        {{{"mqp_app_token_key", 5}, {"mqp_app_token_type_key", "ty"}}, nullptr, "ty"},
    };
    auto task = authTask();
    for (const auto& c : cases) {
        // One task serves all rows, so this also shows that the stored object is read anew at each
        // build and not kept from the task's creation.
        platform::UserDefaults::standardUserDefaults().setObject(c.stored, "ap_app_token_info");
        const json loc = task->locationObject();
        // An absent key is turned into null here to match the null entries of the table.
        EXPECT_EQ(loc.contains("externAppToken") ? loc["externAppToken"] : json(nullptr), c.expectedToken)
            << c.stored;
        EXPECT_EQ(loc.contains("externAppTokenType") ? loc["externAppTokenType"] : json(nullptr), c.expectedType)
            << c.stored;
    }
}

TEST_F(WalletServiceCall, BuildsReadTheClockAndTheOpenTransactionsLinkToken) {
    auto task = authTask(std::nullopt, std::nullopt);
    const json first = task->locationObject();
    // Moving the clock by 5 ms takes ts_callsp from ...123 to ...128, so the time belongs to the
    // build and not to the creation of the task.
    nowMs += 5;
    const json second = task->locationObject();
    EXPECT_EQ(first["ts_callsp"], "1700000000123");
    EXPECT_EQ(second["ts_callsp"], "1700000000128");
    EXPECT_NE(first["token"], second["token"]);  // a new link token per build without a transaction
    EXPECT_FALSE(first.contains("ulink"));

    // Absent scheme and link stay out of the dispatch object.
    const json dispatch = task->dictionaryValue();
    EXPECT_FALSE(dispatch.contains("scheme"));
    EXPECT_FALSE(dispatch.contains("ulink"));

    // From here on a transaction is open, and its link token replaces the one made per build. Two
    // builds in a row therefore agree, where first and second above did not.
    alipay::APTrackManager::shared().transactionWillStart({{"k", "v"}}, "ServiceAuth", true);
    auto open = alipay::APTrackManager::shared().aplinktoken();
    ASSERT_TRUE(open);
    EXPECT_EQ(task->locationObject()["token"], *open);
    EXPECT_EQ(task->locationObject()["token"], task->locationObject()["token"]);
}

TEST_F(WalletServiceCall, LinkTokenIsTheDigestOfOrderBundleTimeAndUUID) {
    // md5("order" + "com.example.app" + "1700000000123" + uuid(1))
    EXPECT_EQ(alipay::MQPTrackUtil::aplinktokenFromOrder("order"), "EP1053d0ba4302729a35aa1ceb21d705c66_1700000000123");
    const std::string absent = alipay::MQPTrackUtil::aplinktokenFromOrder(std::nullopt);
    EXPECT_EQ(absent.rfind("EP1", 0), 0u);
    // "EP1" is 3 characters, the digest 32 hex digits, then one underscore and 13 digits of
    // milliseconds: 49 in all. A missing order must still give a token of this shape.
    EXPECT_EQ(absent.size(), 3 + 32 + 1 + 13);
}

TEST_F(WalletServiceCall, AppSwitchTriesTheUniversalLinkThenTheScheme) {
    struct Opened {
        bool link;  // the landing host's universal link, else the dispatch URL
        bool opened;
    };
    // The link is tried on 10.0 but not on 9.3.5, and the scheme follows only when the link was
    // refused or skipped. With no wallet both attempts are recorded as failed and the outcome is
    // false. A null receivedType means that nothing may reach the wallet.
    struct Case {
        const char* name;
        const char* systemVersion;
        bool walletClaimsLink, walletTakesScheme;
        std::vector<Opened> expected;
        bool outcome;
        const char* receivedType;  // "ts_callsp_type" of what reached the wallet
    } cases[] = {
        {"link", "17.0", true, true, {{true, true}}, true, "ulink"},
        {"link refused", "10.0", false, true, {{true, false}, {false, true}}, true, "scheme"},
        {"old system", "9.3.5", true, true, {{false, true}}, true, "scheme"},
        {"no wallet", "17.0", false, false, {{true, false}, {false, false}}, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one application registry. Without the uninstall, the "no wallet" row,
        // which installs nothing, would still find the wallet of the row before it.
        platform::Applications::shared().uninstall(alipaytest::kWalletBundle);
        platform::Applications::shared().clearOpenedURLs();
        wallet.openings.clear();
        if (c.walletClaimsLink || c.walletTakesScheme) wallet.install(c.walletClaimsLink, c.walletTakesScheme);
        setSystemVersion(c.systemVersion);

        auto task = authTask();
        std::vector<bool> outcomes;
        // The block keeps a reference to outcomes, so the main loop has to be drained before this
        // iteration ends.
        task->performWithBlock([&](bool opened) {
            EXPECT_TRUE(platform::isMainThread());
            outcomes.push_back(opened);
        });
        EXPECT_TRUE(outcomes.empty());  // never before the caller returns
        platform::MainLoop::shared().runUntilIdle();
        // Comparing the whole vector also proves that the block ran exactly once, even when two
        // openings were tried.
        EXPECT_EQ(outcomes, std::vector<bool>{c.outcome});

        auto opened = platform::Applications::shared().openedURLs();
        // Stops the test on a mismatch, because the loop below indexes c.expected by the position
        // of the opened URL.
        ASSERT_EQ(opened.size(), c.expected.size());
        for (std::size_t i = 0; i < opened.size(); ++i) {
            const auto& url = opened[i].url;
            if (c.expected[i].link) {
                EXPECT_EQ(url.rfind("https://wallet.example.com/p/s/ulink/?scheme=", 0), 0u) << url;
                // A missing option reads as false, so a link opened without the
                // universal-links-only flag fails here.
                EXPECT_EQ(opened[i].options.value(platform::UIApplicationOpenURLOptionUniversalLinksOnly, false), true);
            } else {
                EXPECT_EQ(url.rfind("apmqpdispatch://dispatch/payload?", 0), 0u) << url;
            }
            EXPECT_EQ(opened[i].opened, c.expected[i].opened) << url;
        }
        if (c.receivedType) {
            ASSERT_EQ(wallet.openings.size(), 1u);
            const json& payload = wallet.openings[0].payload;
            EXPECT_EQ(payload["session"], task->session());
            // Each attempt carries its own type: after a refused link the payload that arrives
            // says "scheme", not "ulink". The payload is therefore built per attempt and not
            // reused from the first one.
            EXPECT_EQ(locationOf(payload["mqpURL"])["ts_callsp_type"], c.receivedType);
        } else {
            EXPECT_TRUE(wallet.openings.empty());
        }
    }
}

TEST_F(WalletServiceCall, LandingPageCarriesTheServiceURLWithBothScenes) {
    auto task = authTask();
    EXPECT_TRUE(task->performInH5());
    platform::MainLoop::shared().runUntilIdle();
    auto opened = platform::Applications::shared().openedURLs();
    ASSERT_EQ(opened.size(), 1u);
    const std::string& landing = opened[0].url;
    EXPECT_EQ(landing.rfind("https://wallet.example.com/p/s/i?scheme=", 0), 0u) << landing;
    // The service URL has many '&' of its own. A single item on the landing URL shows that it was
    // escaped as a whole.
    EXPECT_EQ(queryItems(landing).size(), 1u);

    const std::string inner = queryValue(landing, "scheme");
    EXPECT_EQ(inner.rfind("alipays://platformapi/startapp?", 0), 0u) << inner;
    std::vector<std::string> names;
    // Only the scene and scheme entries keep their values; the others are compared by name. A list
    // is used, not a map, because mqpPkgName and mqpScene each occur twice and both their order
    // and their repetition are checked.
    for (auto& [n, v] : queryItems(inner)) names.push_back(n + (n == "mqpScene" || n == "mqpScheme" ? "=" + v : ""));
    EXPECT_EQ(names, (std::vector<std::string>{"appId", "a", "b", "mqpPkgName", "mqpScene=sdk", "mqpLoc",
                                               "mqpScheme=demoapp", "mqpNotifyName", "mqpPkgName",
                                               "mqpScene=landing", "ap_link_token"}));
    EXPECT_EQ(queryValue(inner, "mqpNotifyName"), task->session());
    EXPECT_EQ(queryValue(inner, "ap_link_token").rfind("EP1", 0), 0u);

    // Without a usable landing host nothing is opened.
    platform::ServiceEndpoints endpoints;
    // A landing address that is not a web address has to be refused before anything is opened, and
    // the false return tells the caller so.
    endpoints.walletLanding = "ftp://wallet.example.com";
    platform::ServiceEndpointSettings::set(endpoints);
    // Forgets the successful opening above, so the emptiness check covers only the refused call.
    platform::Applications::shared().clearOpenedURLs();
    EXPECT_FALSE(task->performInH5());
    EXPECT_TRUE(platform::Applications::shared().openedURLs().empty());
}

TEST_F(WalletServiceCall, ReplyURLsAreReadStrictly) {
    // Balanced, valid JSON nested 200 levels deep with an array at the top. It has to end as an
    // ordinary urlError.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    // The host must be apmqpdispatch in any letter case, and the query must be Base64 of a JSON
    // object; anything else is urlError. Once there is an object the code is success even if its
    // members are unusable: an empty or numeric session becomes absent, and a result that is
    // missing or not an object becomes an empty object.
    struct Case {
        std::string url;
        AFResCode code;
        std::optional<std::string> session;
        json result;
    } cases[] = {
        {"demoapp://apmqpdispatch?" + base64Of(R"({"session":"S1","result":{"code":"9000"}})"), AFResCode::success,
         "S1", {{"code", "9000"}}},
        {"demoapp://APMQPDISPATCH/x?" + base64Of(R"({"session":"S1"})"), AFResCode::success, "S1",
         json::object()},
        {"demoapp://apmqpdispatch?" + base64Of(R"({"session":"S1","result":"text"})"), AFResCode::success, "S1",
         json::object()},
        {"demoapp://apmqpdispatch?" + base64Of(R"({"session":"","result":{}})"), AFResCode::success, std::nullopt,
         json::object()},
        {"demoapp://apmqpdispatch?" + base64Of(R"({"session":7})"), AFResCode::success, std::nullopt,
         json::object()},
        {"demoapp://apmqpdispatch?" + base64Of(R"(["session","S1"])"), AFResCode::urlError, std::nullopt,
         json::object()},
        {"demoapp://apmqpdispatch?" + base64Of(R"("S1")"), AFResCode::urlError, std::nullopt, json::object()},
        {"demoapp://apmqpdispatch?" + base64Of("not json"), AFResCode::urlError, std::nullopt, json::object()},
        {"demoapp://apmqpdispatch?" + base64Of(deep), AFResCode::urlError, std::nullopt, json::object()},
        {"demoapp://apmqpdispatch?%%%", AFResCode::urlError, std::nullopt, json::object()},
        {"demoapp://apmqpdispatch", AFResCode::urlError, std::nullopt, json::object()},
        {"demoapp://safepay?" + base64Of(R"({"session":"S1"})"), AFResCode::urlError, std::nullopt,
         json::object()},
        {"", AFResCode::urlError, std::nullopt, json::object()},
    };
    for (const auto& c : cases) {
        const auto response = AFServiceResponse::initWithURL(c.url);
        EXPECT_EQ(response.responseCode(), c.code) << c.url;
        EXPECT_EQ(response.session(), c.session) << c.url;
        EXPECT_EQ(response.result(), c.result) << c.url;
    }
}

// Pulls the dispatch URL out of a recorded event text.
std::string dispatchIn(const std::string& text) {
    // Takes the first dispatch URL in the text and ends it at ',' or '^', which cannot occur in
    // Base64, or at the end of the text. Callers cut the text at an action name first, so they get
    // the URL that follows that action.
    auto at = text.find("apmqpdispatch://dispatch/payload?");
    if (at == std::string::npos) return "";
    auto end = text.find_first_of(",^", at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST_F(WalletServiceCall, RecordedURLsHideAppAndLinkTokens) {
    platform::UserDefaults::standardUserDefaults().setObject(
        {{"mqp_app_token_key", "SECRET-APP-TOKEN"}, {"mqp_app_token_type_key", "ty"}}, "ap_app_token_info");
    // Opening a transaction first fixes the link token, so the test can compare it with the one
    // the wallet receives.
    alipay::APTrackManager::shared().transactionWillStart({{"out_trade_no", "T42"}}, "ServiceAuth", true);
    const std::string linkToken = alipay::APTrackManager::shared().aplinktoken().value_or("?");
    // The wallet refuses the link but takes the scheme, so one call records both AFCallULink and
    // AFCallScheme.
    wallet.install(false, true);

    auto task = authTask();
    // A null block is accepted; the switch still runs and is recorded.
    task->performWithBlock(nullptr);
    platform::MainLoop::shared().runUntilIdle();
    ASSERT_EQ(wallet.openings.size(), 1u);
    // What the wallet got carries the tokens...
    const json sentLoc = locationOf(wallet.openings[0].payload["mqpURL"]);
    EXPECT_EQ(sentLoc["externAppToken"], "SECRET-APP-TOKEN");
    EXPECT_EQ(sentLoc["token"], linkToken);

    // ...what the record holds does not.
    auto record = alipay::MQPTrackManager::shared().currentLog();
    ASSERT_TRUE(record);
    const std::string events = record->normalTracks();
    for (const char* action : {"AFCallULink", "AFCallScheme"}) {
        auto at = events.find(action);
        ASSERT_NE(at, std::string::npos) << events;
        // The tokens sit inside a URL inside JSON inside Base64, so masking has to unpack and
        // repack every layer. The recorded text must still decode to a complete dispatch object.
        const json recorded = dispatchPayload(dispatchIn(events.substr(at)));
        ASSERT_TRUE(recorded.is_object()) << events;
        EXPECT_EQ(recorded["session"], task->session());
        const json loc = locationOf(recorded["mqpURL"]);
        EXPECT_EQ(loc["externAppToken"], AFServiceHelper::kRedacted);
        // The token's type and the call type stay readable; only the tokens themselves are masked.
        EXPECT_EQ(loc["externAppTokenType"], "ty");
        EXPECT_EQ(loc["token"], AFServiceHelper::kRedacted);
        EXPECT_EQ(loc["call_type"], "oa-AccountAuth");
        // Searches the whole decoded object, in case the token was left in some other member.
        EXPECT_EQ(recorded.dump().find("SECRET"), std::string::npos);
    }

    // Replies and landing URLs too.
    const std::string reply = alipaytest::replyURL("S1", {{"appToken", "SECRET-REPLY"}, {"type", "appToken"}});
    const json redactedReply = dispatchPayload(AFServiceHelper::redactedURLText(reply));
    // Masking goes by key: the value "appToken" under "type" is left alone although it equals a
    // masked key.
    EXPECT_EQ(redactedReply["result"], json({{"appToken", AFServiceHelper::kRedacted}, {"type", "appToken"}}));
    const std::string landing = "https://wallet.example.com/p/s/i?scheme=" +
                                MMPTools::urlEncode("alipays://platformapi/startapp?appId=1&ap_link_token=EP1abc_1&x=2");
    // The token stands between two other parameters, so this shows that masking stops at the next
    // '&' and leaves x=2 in place.
    EXPECT_EQ(queryValue(AFServiceHelper::redactedURLText(landing), "scheme"),
              "alipays://platformapi/startapp?appId=1&ap_link_token=***&x=2");
}

}  // namespace

}  // namespace wallet_service_tests
