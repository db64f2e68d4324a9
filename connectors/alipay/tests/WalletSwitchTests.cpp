// Handing the order to the wallet app: universal link first where allowed,
// then the wallet URL schemes.
#include "connectors/alipay/tests/PaymentFixture.hpp"

#include "connectors/alipay/gateway/APConfig.hpp"
#include "platform/Device.hpp"

namespace alipaytest {
namespace {

using nlohmann::json;

// Adds control over the configuration gates. They live in the shared APConfig, so TearDown clears
// them; a gate left on would steer the next test's choice between link and scheme.
class WalletSwitchTest : public PaymentTest {
protected:
    void TearDown() override {
        alipay::APConfig::shared().updateConfig(json::object());
        PaymentTest::TearDown();
    }
    // An empty object has to clear earlier gates: the row after "link gate off" passes one and
    // expects the link again.
    static void setGates(const json& gates) { alipay::APConfig::shared().updateConfig(gates); }
};

constexpr const char* kLink = "https://wallet.example.com/p/s/ulink/?";

// A mainland order tries the link and then two built-in schemes. A Hong Kong order, with its
// payment_inst quoted or bare, skips the link and uses its own two schemes. System 9.3 or the
// disable gate removes just the link and leaves the schemes as they were.
TEST_F(WalletSwitchTest, RecordedOpensFollowAreaGatesVersionAndStoredList) {
    struct Row {
        std::string name;
        std::string order;
        std::string systemVersion;
        json gates;
        // Null and an empty array differ: without a stored list the built-in schemes are used,
        // while an empty list opens nothing, not even the link. The list counts only when
        // dynamicLaunch is true, and its order is kept, so {"s2", "s1"} opens s2 first.
        json storedList;  // null: none stored
        bool dynamicLaunch;
        std::vector<std::string> opened;
    };
    // Entries are filtered before use. Of the nine in the first unusable-entries row, "s2" and
    // "x-pay+v1.2" remain: "1wallet" starts with a digit, "wal let" has a space and 7 is not a
    // string. A list that filters down to nothing behaves like a stored empty one, so the link is
    // dropped as well.
    const std::vector<Row> rows = {
        {"mainland", "a=1", "13.0", json::object(), nullptr, true,
         {kLink, "vrhbtmvusizeutc1dpb5://alipayclient/?", "aliminipayauth://alipayclient/?"}},
        {"hong kong", "payment_inst=\"ALIPAYHK\"", "13.0", json::object(), nullptr, true,
         {"jhsgxxoctlovkchdl7ovu1://alipayclient/?", "alipayhk://alipayclient/?"}},
        {"old system", "a=1", "9.3", json::object(), nullptr, true,
         {"vrhbtmvusizeutc1dpb5://alipayclient/?", "aliminipayauth://alipayclient/?"}},
        {"link gate off", "a=1", "13.0", {{"disable_universal_link", "10000"}}, nullptr, true,
         {"vrhbtmvusizeutc1dpb5://alipayclient/?", "aliminipayauth://alipayclient/?"}},
        {"stored list", "a=1", "13.0", json::object(), json{"s2", "s1"}, true,
         {kLink, "s2://alipayclient/?", "s1://alipayclient/?"}},
        {"stored list, hong kong", "payment_inst=ALIPAYHK", "13.0", json::object(), json{"s2"}, true,
         {"s2://alipayclient/?"}},
        {"stored list without dynamic launch", "a=1", "13.0", json::object(), json{"s2"}, false,
         {kLink, "vrhbtmvusizeutc1dpb5://alipayclient/?", "aliminipayauth://alipayclient/?"}},
        {"stored empty list", "a=1", "13.0", json::object(), json::array(), true, {}},
        // Only an app's scheme is kept; what a browser or the files would take is dropped.
        {"stored list with unusable entries", "a=1", "13.0", json::object(),
         json{"https", "HTTP", "File", "1wallet", "wal let", "", "s2", 7, "x-pay+v1.2"}, true,
         {kLink, "s2://alipayclient/?", "x-pay+v1.2://alipayclient/?"}},
        {"stored list of unusable entries only", "a=1", "13.0", json::object(), json{"https", "http", "FILE"}, true, {}},
        // Nor may the order go back to this application, or to a scheme that
        // opens no app; a list left empty is an empty list.
        {"stored list with our own and pseudo-schemes", "a=1", "13.0", json::object(),
         json{"javascript", "DATA", "About", "bLoB", "demoapp", "DemoApp", "s2", "demoapp2"}, true,
         {kLink, "s2://alipayclient/?", "demoapp2://alipayclient/?"}},
        {"stored list of our own and pseudo-schemes only", "a=1", "13.0", json::object(),
         json{"JavaScript", "DEMOAPP", "ourapp"}, true, {}},
    };
    json info = platform::Bundle::mainBundle().infoDictionary();
    // Registers this application's own schemes in two URL types, the second without a name.
    // "DEMOAPP" and "ourapp" in the lists must match them despite the letter case, while
    // "demoapp2" is a different scheme and stays.
    info["CFBundleURLTypes"] = json::array({{{"CFBundleURLName", "app"}, {"CFBundleURLSchemes", {"demoapp"}}},
                                            {{"CFBundleURLSchemes", {"OurApp"}}}});
    platform::Bundle::mainBundle().setInfoDictionary(info);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share the SDK, the opened URLs and the results, so each is cleared before the
        // next payment starts.
        sdk->resetForTesting();
        apps().clearOpenedURLs();
        results.clear();
        setGates(row.gates);
        // A null row has to remove the key, or the list stored by the row before would still
        // apply.
        if (row.storedList.is_null()) defaults().removeObjectForKey("ali_launch_scheme");
        else defaults().setObject(row.storedList, "ali_launch_scheme");
        platform::Device::currentDevice().modify([&](platform::DeviceProfile& p) { p.systemVersion = row.systemVersion; });
        sdk->payOrderDynamicLaunch(row.order, row.dynamicLaunch, "demoapp", recorder());
        // Nothing takes the order: the gateway road answers, once, after its
        // request fails on a transfer thread.
        ASSERT_TRUE(settleUntil([&] { return !results.empty(); }));
        EXPECT_EQ(openedHeads(), row.opened);
        EXPECT_EQ(results.size(), 1u);
    }
}

TEST_F(WalletSwitchTest, StoredEmptyListAnswersFalseOnce) {
    defaults().setObject(json::array(), "ali_launch_scheme");
    std::vector<bool> answers;
    // The true flag makes the stored list count. With nothing in it there is nothing to open, and
    // the caller still gets its one answer.
    sdk->callAlipayWithOrderStr("a=1", true, [&](bool ok) { answers.push_back(ok); });
    EXPECT_TRUE(answers.empty());  // answered through the main queue
    idle();
    EXPECT_EQ(answers, std::vector<bool>{false});
    EXPECT_TRUE(openedURLs().empty());
}

TEST_F(WalletSwitchTest, OneAnswerOnTheMainQueueWhenTheWalletTakesTheScheme) {
    // The wallet takes the first built-in scheme but not the link. The second built-in scheme must
    // therefore never be opened.
    installWallet({"vrhbtmvusizeutc1dpb5"}, false);
    std::vector<bool> answers, onMain;
    sdk->callAlipayWithOrderStr("a=1", false, [&](bool ok) {
        answers.push_back(ok);
        onMain.push_back(platform::isMainThread());
    });
    idle();
    EXPECT_EQ(answers, std::vector<bool>{true});
    EXPECT_EQ(onMain, std::vector<bool>{true});
    EXPECT_EQ(openedHeads(), (std::vector<std::string>{kLink, "vrhbtmvusizeutc1dpb5://alipayclient/?"}));
    ASSERT_EQ(walletOpenedWith.size(), 1u);
    // Each event ends in the road taken and "t" or "f" for its outcome. The refused link is
    // recorded twice, as this action and as the ulink_err below, though the attempt as a whole
    // succeeds.
    EXPECT_EQ(eventsNamed("PgCalledSP"), (std::vector<TrackEvent>{{"action", "PgCalledSP", "ulink|f"}}));
    EXPECT_EQ(eventsNamed("PgCalledSP2"), (std::vector<TrackEvent>{{"action", "PgCalledSP2", "scheme|t"}}));
    EXPECT_EQ(eventsNamed("ulink_err"),
              (std::vector<TrackEvent>{{"bizError", "ulink_err", "call_alipay_by_ulink_fail"}}));
    EXPECT_EQ(eventsNamed("PgCallSPStarting").size(), 1u);
}

TEST_F(WalletSwitchTest, UniversalLinkTakenEndsTheAttempt) {
    installWallet({"vrhbtmvusizeutc1dpb5"}, true);
    std::vector<bool> answers;
    sdk->callAlipayWithOrderStr("a=1", false, [&](bool ok) { answers.push_back(ok); });
    idle();
    EXPECT_EQ(answers, std::vector<bool>{true});
    EXPECT_EQ(openedHeads(), std::vector<std::string>{kLink});
    auto opened = apps().openedURLs();
    ASSERT_EQ(opened.size(), 1u);
    // Compares the whole options object, so an additional option would fail as well.
    EXPECT_EQ(opened[0].options, (json{{platform::UIApplicationOpenURLOptionUniversalLinksOnly, true}}));
    EXPECT_EQ(eventsNamed("PgCalledSP"), (std::vector<TrackEvent>{{"action", "PgCalledSP", "ulink|t"}}));

    // The link carries the scheme URL for "alipay" with the same request.
    auto query = opened[0].url.substr(opened[0].url.find('?') + 1);
    ASSERT_EQ(query.rfind("scheme=", 0), 0u);
    // Skips the 7 characters of "scheme=" and undoes the escaping, which gives back a complete
    // scheme URL.
    auto inner = platform::percentDecode(query.substr(7));
    ASSERT_TRUE(inner);
    ASSERT_EQ(inner->rfind("alipay://alipayclient/?", 0), 0u);
    auto request = requestOf(*inner);
    // The member "extra" is a string holding JSON, so it needs a second parse.
    EXPECT_EQ(json::parse(request["extra"].get<std::string>())["ts_callsp_type"], "ulink");
}

TEST_F(WalletSwitchTest, SynchronousOpenIsChosenByItsGate) {
    struct Row {
        json gates;
        std::vector<TrackEvent> schemeEvents;
    };
    // The gate changes the name of the scheme event: PgCalledSP when it is set, PgCalledSP2 by
    // default. The link's event has the same name in both.
    const std::vector<Row> rows = {
        {{{"disable_fix_18openurl_key", "10000"}},
         {{"action", "PgCalledSP", "ulink|f"},
          {"action", "PgCalledSP", "scheme|t"},
          {"bizError", "ulink_err", "call_alipay_by_ulink_fail"}}},
        {json::object(),
         {{"action", "PgCalledSP", "ulink|f"},
          {"action", "PgCalledSP2", "scheme|t"},
          {"bizError", "ulink_err", "call_alipay_by_ulink_fail"}}},
    };
    // Only the second built-in scheme is taken, so three URLs are opened. The failed first scheme
    // leaves no event of its own; the scheme road reports just its final result.
    installWallet({"aliminipayauth"}, false);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.gates.dump());
        setGates(row.gates);
        events.clear();
        apps().clearOpenedURLs();
        std::vector<bool> answers;
        sdk->callAlipayWithOrderStr("a=1", false, [&](bool ok) { answers.push_back(ok); });
        idle();
        EXPECT_EQ(answers, std::vector<bool>{true});
        EXPECT_EQ(openedHeads(), (std::vector<std::string>{kLink, "vrhbtmvusizeutc1dpb5://alipayclient/?",
                                                           "aliminipayauth://alipayclient/?"}));
        std::vector<TrackEvent> seen;
        for (const auto& e : events)
            if (e.name != "PgCallSPStarting") seen.push_back(e);
        EXPECT_EQ(seen, row.schemeEvents);
    }
}

TEST_F(WalletSwitchTest, RequestCarriesFiveMembers) {
    installWallet({"vrhbtmvusizeutc1dpb5"}, false);
    struct Row {
        std::string scheme, link;
    };
    for (const auto& row : std::vector<Row>{{"", ""}, {"demoapp", "https://app.example.com/cb"}}) {
        SCOPED_TRACE(row.scheme);
        sdk->resetForTesting();
        apps().clearOpenedURLs();
        // The two rows enter through different calls, one without a link and one with it, and must
        // produce the same request layout.
        if (row.link.empty()) sdk->payOrderDynamicLaunch(std::string("a=1"), false, row.scheme, recorder());
        else sdk->payOrderWithUniversalLink(std::string("a=1"), row.scheme, row.link, recorder());
        idle();
        auto urls = openedURLs();
        ASSERT_FALSE(urls.empty());
        // The link is refused here, so the last URL opened is the scheme URL the wallet took. That
        // is why ts_callsp_type below is "scheme".
        auto request = requestOf(urls.back());
        ASSERT_TRUE(request.is_object());
        EXPECT_EQ(request.size(), 5u);
        EXPECT_EQ(request["requestType"], "SafePay");
        // An empty scheme or link is sent as an empty string and not left out, which keeps the
        // count at five in both rows.
        EXPECT_EQ(request["fromAppUrlScheme"], row.scheme);
        EXPECT_EQ(request["fromAppUniversalLink"], row.link);
        auto extra = json::parse(request["extra"].get<std::string>());
        EXPECT_EQ(extra["sdk_ver"], "15.8.30");
        EXPECT_EQ(extra["ts_callsp_type"], "scheme");
        EXPECT_EQ(extra["app_name"], "com.example.app");
        EXPECT_EQ(extra.size(), 7u);
    }
}

TEST_F(WalletSwitchTest, OrderThatIsNotUtf8StillMakesARequest) {
    installWallet({"vrhbtmvusizeutc1dpb5"}, false);
    std::vector<bool> answers;
    // The bytes FF and FE never occur in UTF-8, and the JSON library's default dump throws on such
    // text. The order has to get past that and still reach the wallet.
    sdk->callAlipayWithOrderStr(std::string("a=\xff\xfe"), false, [&](bool ok) { answers.push_back(ok); });
    idle();
    EXPECT_EQ(answers, std::vector<bool>{true});
}

}  // namespace
}  // namespace alipaytest
