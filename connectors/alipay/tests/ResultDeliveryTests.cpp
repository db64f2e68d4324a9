// The wallet's answer coming back, its parsing, the single replay and the
// delivery every payment ends in.
#include "connectors/alipay/tests/PaymentFixture.hpp"

#include <functional>

#include "connectors/alipay/webcashier/MMPTools.hpp"

namespace alipaytest {
namespace {

using nlohmann::json;
using alipay::AlipaySDK;

std::string enc(const std::string& text) { return alipay::MMPTools::urlEncode(text); }
// The wallet's answer is an address whose whole query is the percent-encoded JSON text, with no
// parameter name in front of it.
std::string jsonAnswer(const json& answer) { return "demoapp://safepay/?" + enc(answer.dump()); }

// Adds the common starting point of these tests: a payment handed to the wallet and still
// unanswered. What recorder() receives is collected in `results`, so the size of that list tells
// how often a payment was answered.
class ResultDeliveryTest : public PaymentTest {
protected:
    // A payment that reached the wallet and waits for its answer.
    void payThroughWallet(const std::string& order = "a=1", bool withLink = false) {
        installWallet({"vrhbtmvusizeutc1dpb5"}, false);
        // The universal-link call keeps its order for a replay after a 4011 answer; the plain call
        // keeps none. `withLink` therefore decides whether a test can see a replay.
        if (withLink) sdk->payOrderWithUniversalLink(order, "demoapp", "https://app.example.com/cb", recorder());
        else sdk->payOrder(order, "demoapp", recorder());
        idle();
        // A failure here leaves only this helper, and the calling test goes on with its next line.
        ASSERT_TRUE(results.empty());
    }
};

TEST_F(ResultDeliveryTest, SafepayJsonAnswerIsDelivered) {
    payThroughWallet();
    // The host of the address must be safepay; anything else is ignored and the payment keeps
    // waiting.
    sdk->processOrderWithPaymentResult("demoapp://other/?x", nullptr);
    EXPECT_TRUE(results.empty());
    // With no callback passed in, the answer goes to the one given when the payment started.
    // ResultStatus is delivered under the name resultStatus.
    sdk->processOrderWithPaymentResult(
        jsonAnswer({{"memo", {{"ResultStatus", "9000"}, {"memo", ""}, {"result", "a=b"}}}}), nullptr);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], (json{{"resultStatus", "9000"}, {"memo", ""}, {"result", "a=b"}}));
    EXPECT_EQ(eventsNamed("PgCallbackBlock"), (std::vector<TrackEvent>{{"action", "PgCallbackBlock", "9000"}}));

    // Delivery ended the transaction.
    EXPECT_FALSE(sdk->hasCompletionBlock());
    EXPECT_TRUE(sdk->executingOrderStr().empty());
    EXPECT_EQ(tracker().currentLog(), nullptr);
    // The stored payment type is left as an empty string, not removed.
    EXPECT_EQ(defaults().stringForKey("ali_paymenttype"), "");
}

// An answer is taken as JSON with a "memo" object or as key={value} items. One that fits neither
// is still delivered, as an empty object, so the caller is never left waiting.
TEST_F(ResultDeliveryTest, AnswerForms) {
    struct Row {
        std::string name;
        std::string query;  // already percent-encoded
        json delivered;
    };
    // A numeric status becomes text, 6001 to "6001", and gets the lower-case name. A status that
    // is neither text nor number is passed on untouched under its original name.
    const std::vector<Row> rows = {
        {"key-value form", enc("resultStatus={9000};memo={ok};result={x}"),
         {{"resultStatus", "9000"}, {"memo", "ok"}, {"result", "x"}}},
        {"empty value", enc("memo={};result={x}"), {{"memo", ""}, {"result", "x"}}},
        {"neither form", enc("nothing here"), json::object()},
        {"json not an object", enc("[1,2]"), json::object()},
        {"memo not an object", enc(R"({"memo":"9000"})"), json::object()},
        {"no memo", enc(R"({"x":1})"), json::object()},
        {"numeric status", enc(R"({"memo":{"ResultStatus":6001,"memo":"m"}})"), {{"resultStatus", "6001"}, {"memo", "m"}}},
        {"status of a wrong type", enc(R"({"memo":{"ResultStatus":[1]}})"), {{"ResultStatus", {1}}}},
        {"broken escape", "%zz", json::object()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        sdk->resetForTesting();
        results.clear();
        // No payment is pending in these rows, so the stored type decides that the answer is
        // taken, and the callback passed with the answer receives it.
        defaults().setObject("pay", "ali_type");
        sdk->processOrderWithPaymentResult("demoapp://safepay/?" + row.query, recorder());
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0], row.delivered);
    }
    // Five rows deliver an empty object but only two parse errors are counted, so an empty result
    // does not by itself mean that the text could not be parsed.
    EXPECT_EQ(eventsNamed("PgResultParseError").size(), 2u);
}

// An item is a key of letters, digits or underscores, then "={", then everything up to a "}" that
// is followed by ";" or ends the text. In "memo={a}result={b}" the first brace is followed by "r",
// so the value runs on to the last brace and becomes "a}result={b". A text without such an end, or
// one that is not UTF-8, yields no items at all.
TEST_F(ResultDeliveryTest, KeyValueFormIsReadItemByItem) {
    struct Row {
        const char* name;
        std::string text;
        json read;
    };
    const std::vector<Row> rows = {
        {"a later key wins", "memo={a};memo={b}", {{"memo", "b"}}},
        {"a brace inside a value", "memo={x}y};result={r}", {{"memo", "x}y"}, {"result", "r"}}},
        {"an item runs to the brace before \";\"", "memo={a}result={b}", {{"memo", "a}result={b"}}},
        {"a value running to the end", "result={a={b}", {{"result", "a={b"}}},
        {"no key before the brace", ";={x};k_1={y}", {{"k_1", "y"}}},
        {"the key is the run directly before it", "x-ab={1};", {{"ab", "1"}}},
        {"no closing brace", "memo={open;result={x", json::object()},
        {"a line feed inside a value", "memo={a\nb}", {{"memo", "a\nb"}}},
        {"not UTF-8", "memo={\xff}", json::object()},
        {"empty", "", json::object()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(AlipaySDK::dictionaryFromRegular(row.text), row.read);
    }
}

// However long a wallet answer, its memo and its signed result reach the
// payment whole.
TEST_F(ResultDeliveryTest, LongKeyValueAnswersKeepTheirMemoAndResult) {
    std::string pairs;
    // 204,800 pairs make 400 KB in which every other character looks like the end of the value but
    // is not followed by ";". The reader has to pass each of them without giving up or cutting the
    // memo short.
    for (int i = 0; i < 200 * 1024; ++i) pairs += "}a";
    const std::vector<std::pair<const char*, std::string>> memos = {
        {"300 KB", std::string(300 * 1024, 'm')},
        {"2,000,000 characters", std::string(2'000'000, 'm')},
        {"400 KB of \"}a\"", pairs},
    };
    // The result stands behind the long memo and itself contains quotes, "=" and "&", so it
    // arrives whole only if the memo was read to its true end.
    const std::string signedResult = "out_trade_no=\"L1\"&sign=\"S\"";
    for (const auto& [name, memo] : memos) {
        SCOPED_TRACE(name);
        sdk->resetForTesting();
        results.clear();
        // The reset leaves no payment pending, so each row relies on the stored type and the
        // callback passed with the answer.
        defaults().setObject("pay", "ali_type");
        sdk->processOrderWithPaymentResult(
            "demoapp://safepay/?" + enc("resultStatus={9000};memo={" + memo + "};result={" + signedResult + "}"),
            recorder());
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0]["resultStatus"], "9000");
        EXPECT_EQ(results[0]["result"], signedResult);
        EXPECT_TRUE(results[0]["memo"] == memo);  // not printed when it differs: it is long
    }
}

// The first 4011 is not shown to the caller: the cached order is paid again and the wallet opens a
// second time. The second 4011 finds the one replay used up and is delivered as the payment's
// result.
TEST_F(ResultDeliveryTest, Answer4011ReplaysOnceThenDelivers) {
    payThroughWallet("a=1", true);
    const auto answer = jsonAnswer({{"memo", {{"ResultStatus", "4011"}, {"memo", ""}, {"result", ""}}}});
    ASSERT_EQ(walletOpenedWith.size(), 1u);
    sdk->processOrderWithPaymentResult(answer, nullptr);
    idle();
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(walletOpenedWith.size(), 2u);  // paid again, without a new check
    EXPECT_EQ(sdk->replayTime(), 1);
    EXPECT_EQ(eventsNamed("PgAPBack4011"), (std::vector<TrackEvent>{{"action", "PgAPBack4011", ""}}));
    // One replay is recorded twice, as an action and as a warning, both carrying the replay count
    // 1.
    EXPECT_EQ(eventsNamed("PgReplayPayOrder"), (std::vector<TrackEvent>{{"action", "PgReplayPayOrder", "1"},
                                                                        {"warn", "PgReplayPayOrder", "1"}}));
    sdk->processOrderWithPaymentResult(answer, nullptr);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["resultStatus"], "4011");
    EXPECT_EQ(eventsNamed("PgCallback4011").size(), 1u);
    // Delivery also drops the cached order, so no later answer can start it again.
    EXPECT_TRUE(sdk->orderStr4Replay().empty());
}

// A replay needs both a cached order and the status in the JSON form; each half of this test takes
// one of the two away.
TEST_F(ResultDeliveryTest, Answer4011WithoutReplayCacheIsDeliveredAtOnce) {
    payThroughWallet("a=1", false);
    sdk->processOrderWithPaymentResult(jsonAnswer({{"memo", {{"ResultStatus", "4011"}}}}), nullptr);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["resultStatus"], "4011");
    // A lower-case status never replays.
    sdk->resetForTesting();
    results.clear();
    payThroughWallet("b=1", true);
    // This payment does have a cached order, yet the key={value} form names its status
    // resultStatus, and the 4011 goes straight to the caller.
    sdk->processOrderWithPaymentResult("demoapp://safepay/?" + enc("resultStatus={4011}"), nullptr);
    EXPECT_EQ(results.size(), 1u);
}

// The replay parameters are their payment's: once a newer payment replaced
// the universal-link one, a 4011 answer is the newer payment's own result
// (it cached none), and the replaced payment's order is paid again for
// nobody.
TEST_F(ResultDeliveryTest, AReplacedPaymentsReplayNeverRunsForTheOneThatReplacedIt) {
    // Two separate lists, because a single recorder could not tell which payment was answered.
    std::vector<json> replaced, newer;
    installWallet({"vrhbtmvusizeutc1dpb5"}, false);
    sdk->payOrderWithUniversalLink("a=1", "demoapp", "https://app.example.com/cb",
                                   [&](const json& r) { replaced.push_back(r); });
    idle();
    EXPECT_EQ(sdk->orderStr4Replay(), "a=1");
    advance(2100);
    sdk->payOrder("b=2", "demoapp", [&](const json& r) { newer.push_back(r); });
    idle();
    ASSERT_EQ(replaced.size(), 1u);
    // The replaced payment was already told 6001 when the newer one started, so its caller has
    // nothing more to expect.
    EXPECT_EQ(replaced[0]["resultStatus"], "6001");
    EXPECT_TRUE(sdk->orderStr4Replay().empty());
    EXPECT_EQ(sdk->replayTime(), 0);
    // Both payments have been started by now, so any further opening of the wallet could only come
    // from a replay.
    const auto opened = walletOpenedWith.size();

    sdk->processOrderWithPaymentResult(jsonAnswer({{"memo", {{"ResultStatus", "4011"}, {"memo", "again"}}}}), nullptr);
    idle();
    ASSERT_EQ(newer.size(), 1u);
    EXPECT_EQ(newer[0]["resultStatus"], "4011");
    EXPECT_EQ(replaced.size(), 1u);
    EXPECT_EQ(walletOpenedWith.size(), opened);
    EXPECT_TRUE(eventsNamed("PgReplayPayOrder").empty());
}

// The next page is looked for in a fixed order: call_back_url inside the result, then for a 9000
// the stored success address, otherwise the stored return address. A missing status counts as
// 6001, and with nothing stored the page is empty.
TEST_F(ResultDeliveryTest, UrlPayResultGivesTheNextPage) {
    struct Row {
        std::string name;
        json result;
        std::string succ, ret;
        json delivered;
    };
    // How much decoding takes place depends on the source. An unquoted call_back_url is decoded
    // once and a quoted one is left as it is. The stored success address keeps its %20. The stored
    // return address is decoded twice: %253A becomes %3A and then a colon.
    const std::vector<Row> rows = {
        {"call back url", {{"resultStatus", "9000"}, {"result", "call_back_url=http%3A%2F%2Fm.example.com%2Fok&x=1"}},
         "", "", {{"isProcessUrlPay", "1"}, {"returnUrl", "http://m.example.com/ok"}, {"resultCode", "9000"}}},
        {"quoted call back url", {{"resultStatus", "9000"}, {"result", "a=\"1\"&call_back_url=\"http%3A%2F%2Fx\""}},
         "", "", {{"isProcessUrlPay", "1"}, {"returnUrl", "http%3A%2F%2Fx"}, {"resultCode", "9000"}}},
        {"stored success url", {{"resultStatus", "9000"}, {"result", ""}}, "https://m.example.com/s?a=%20",
         "https://m.example.com/r", {{"isProcessUrlPay", "1"}, {"returnUrl", "https://m.example.com/s?a=%20"}, {"resultCode", "9000"}}},
        {"stored return url, encoded twice", {{"resultStatus", "6001"}}, "https://m.example.com/s",
         "http%253A%252F%252Fm.example.com%252Fr", {{"isProcessUrlPay", "1"}, {"returnUrl", "http://m.example.com/r"}, {"resultCode", "6001"}}},
        {"no status", json::object(), "", "",
         {{"isProcessUrlPay", "1"}, {"returnUrl", ""}, {"resultCode", "6001"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        results.clear();
        // The type "urlpay" selects the page form of the result. Both addresses are written in
        // every row, empty ones included, so none is left over from the row before.
        defaults().setObject("urlpay", "ali_type");
        defaults().setObject(row.succ, "ali_succreturl");
        defaults().setObject(row.ret, "ali_returl");
        sdk->processOrderWithPaymentResult("demoapp://safepay/?" + enc(json{{"memo", row.result}}.dump()), recorder());
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0], row.delivered);
    }
}

TEST_F(ResultDeliveryTest, WalletAnswerStoresTokensOnlyForAWaitingTransaction) {
    // The result opens with trade_token_x to show that the whole name must match: the token is T1,
    // not "no". pkgInfo is JSON kept as text inside the JSON answer and has to be parsed a second
    // time.
    const json answer{{"memo", {{"ResultStatus", "9000"}, {"result", "trade_token_x=no&trade_token=T1&b=2"}}},
                      {"safepaySDKVer", "15.0"},
                      {"pkgInfo", R"({"externAppToken":"AT","backType":"k"})"}};
    // No payment was waiting: delivered to the standby callback, nothing stored.
    defaults().setObject("pay", "ali_type");
    sdk->processOrderWithPaymentResult(jsonAnswer(answer), recorder());
    ASSERT_EQ(results.size(), 1u);
    // Neither the application token nor the trade token may be stored on behalf of an answer
    // nobody was waiting for, although the answer itself is delivered.
    EXPECT_TRUE(defaults().objectForKey("ap_app_token_info").is_null());
    EXPECT_TRUE(defaults().objectForKey("com.alipay.alipaySDK.tradeToken").is_null());

    results.clear();
    payThroughWallet();
    // The same answer again, now with a payment waiting; that is the only difference between the
    // two halves.
    sdk->processOrderWithPaymentResult(jsonAnswer(answer), nullptr);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(defaults().stringForKey("com.alipay.alipaySDK.tradeToken"), "T1");
    // The application token is stored twice: here under the names used for later requests to read
    // it, and below as the wallet's own pkgInfo object with its names unchanged.
    EXPECT_EQ(defaults().objectForKey("ap_app_token_info"),
              (json{{"mqp_app_token_key", "AT"}, {"mqp_app_token_type_key", "k"}}));
    EXPECT_EQ(defaults().objectForKey("ali_wallet_info"), (json{{"externAppToken", "AT"}, {"backType", "k"}}));
    EXPECT_EQ(eventsNamed("PgUpdateApToken"), (std::vector<TrackEvent>{{"warn", "PgUpdateApToken", "k"}}));
}

TEST_F(ResultDeliveryTest, CallbackChoice) {
    std::vector<std::string> got;
    // The tag is copied into the callback because the callback outlives this call; `got` outlives
    // all the callbacks and is shared by reference.
    auto tagged = [&](std::string tag) { return [&got, tag](const json&) { got.push_back(tag); }; };
    const auto answer = jsonAnswer({{"memo", {{"ResultStatus", "9000"}}}});
    installWallet({"vrhbtmvusizeutc1dpb5"}, false);

    // pay: a standby callback replaces the pending one.
    sdk->payOrder(std::string("a=1"), "demoapp", tagged("pending"));
    idle();
    sdk->processOrderWithPaymentResult(answer, tagged("standby"));
    // url-pay: the pending one stays.
    advance(2000);
    sdk->payUrlOrder(std::string("b=1"), "demoapp", tagged("pending"));
    idle();
    sdk->processOrderWithPaymentResult(answer, tagged("standby"));
    // After an authorisation nothing happens.
    defaults().setObject("auth", "ali_type");
    sdk->processOrderWithPaymentResult(answer, tagged("standby"));
    // Two entries from three answers: the one taken after the authorisation called nobody, not
    // even the callback passed with it.
    EXPECT_EQ(got, (std::vector<std::string>{"standby", "pending"}));
}

// A sandbox that cannot be written keeps the "ali_type" of an earlier road:
// the pending transaction's own type decides how the wallet's answer is
// taken, on each road the answer comes by; with nothing pending the stored
// type still decides.
TEST_F(ResultDeliveryTest, APendingTransactionsOwnTypeTakesItsAnswerWhenTheTypeCannotBeStored) {
    const std::string answer = jsonAnswer({{"memo", {{"ResultStatus", "9000"}, {"result", "out_trade_no=P1"}}}});
    // Carries the same answer by the other road: the complete demoapp address is encoded once more
    // and becomes the value of "scheme".
    const json activity{{"activityType", platform::NSUserActivityTypeBrowsingWeb},
                        {"webpageURL", "https://app.example.com/cb/safepay/?scheme=" + enc(answer)}};
    struct Row {
        const char* name;
        std::optional<std::string> stored;  // what the sandbox holds from before
        std::function<void()> begin;
        std::function<void()> answerIt;
        const char* statusKey;
    };
    const auto byURL = [&] { sdk->processOrderWithPaymentResult(answer, nullptr); };
    // Each stored type is wrong or missing for the transaction that follows, so an answer judged
    // by the stored type would be dropped or handled as the wrong kind.
    const std::vector<Row> rows = {
        {"pay after an authorisation", "auth", [&] { sdk->payOrder(std::string("out_trade_no=P1"), "demoapp", recorder()); },
         byURL, "resultStatus"},
        {"url-pay on a fresh sandbox", std::nullopt,
         [&] { sdk->payUrlOrder(std::string("out_trade_no=P1"), "demoapp", recorder()); }, byURL, "resultCode"},
        {"pay by universal link", "auth",
         [&] { sdk->payOrder(std::string("out_trade_no=P1"), "demoapp", recorder()); },
         [&] { sdk->handleOpenUniversalLink(activity, nullptr); }, "resultStatus"},
        {"authorisation after a payment", "pay",
         [&] { sdk->auth_V2WithInfo(std::string("apiname=auth&app_id=1"), "demoapp", recorder()); },
         [&] { sdk->processAuth_V2Result(answer, nullptr); }, "resultStatus"},
    };
    installWallet({"vrhbtmvusizeutc1dpb5"}, false);
    // Restores working writes on every way out, including a failed ASSERT that returns early; the
    // defaults are shared, and later tests would otherwise lose their writes.
    struct WritesWork {
        ~WritesWork() { platform::UserDefaults::standardUserDefaults().failNextWrites(0); }
    } writesWork;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        sdk->resetForTesting();
        results.clear();
        // Writes must work while the old type is put in place. Only then are they made to fail,
        // with a count of 1000 meant to outlast everything the row tries to store.
        defaults().failNextWrites(0);
        if (row.stored) defaults().setObject(*row.stored, "ali_type");
        else defaults().removeObjectForKey("ali_type");
        defaults().failNextWrites(1000);
        row.begin();
        idle();
        ASSERT_TRUE(sdk->hasCompletionBlock());
        // Proves the setup: the transaction has started and the store still holds the old value.
        EXPECT_EQ(defaults().stringForKey("ali_type"), row.stored);
        row.answerIt();
        idle();
        ASSERT_EQ(results.size(), 1u);
        // The name of the status tells which form was delivered: resultCode for a url-pay,
        // resultStatus for the others.
        EXPECT_EQ(results[0][row.statusKey], "9000") << results[0];
        EXPECT_FALSE(sdk->hasCompletionBlock());
    }

    // Nothing pending: a stored authorisation type still turns a payment's
    // answer away.
    defaults().failNextWrites(0);
    defaults().setObject("auth", "ali_type");
    std::vector<json> standby;
    sdk->processOrderWithPaymentResult(answer, [&](const json& r) { standby.push_back(r); });
    idle();
    EXPECT_TRUE(standby.empty());
}

TEST_F(ResultDeliveryTest, UniversalLinkActivityCarriesTheAnswer) {
    const std::string answer = R"({"memo":{"ResultStatus":"9000","result":"a b"}})";
    // Encoded twice: first as the query of the wallet's address, then as the value of "scheme" in
    // the web page's address. Each reading step removes one layer.
    const std::string plusEncoded = [&] {
        std::string e = enc("demoapp://safepay/?" + enc(answer));
        return e;
    }();
    struct Row {
        std::string name;
        json activity;
        std::string type;
        bool delivered;
    };
    const std::string page = "https://app.example.com/cb/safepay/?scheme=" + plusEncoded;
    // Besides the activity type and the stored type, the place of "scheme" matters: it has to open
    // the query, so "x=1&scheme=..." is not taken as an answer.
    const std::vector<Row> rows = {
        {"taken", {{"activityType", platform::NSUserActivityTypeBrowsingWeb}, {"webpageURL", page}}, "pay", true},
        {"url-pay", {{"activityType", platform::NSUserActivityTypeBrowsingWeb}, {"webpageURL", page}}, "urlpay", true},
        {"after auth", {{"activityType", platform::NSUserActivityTypeBrowsingWeb}, {"webpageURL", page}}, "auth", false},
        {"other activity", {{"activityType", "other"}, {"webpageURL", page}}, "pay", false},
        {"query not scheme", {{"activityType", platform::NSUserActivityTypeBrowsingWeb},
                              {"webpageURL", "https://app.example.com/cb?x=1&scheme=" + plusEncoded}}, "pay", false},
        {"no url", {{"activityType", platform::NSUserActivityTypeBrowsingWeb}}, "pay", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        results.clear();
        defaults().setObject(row.type, "ali_type");
        sdk->handleOpenUniversalLink(row.activity, recorder());
        ASSERT_EQ(results.size(), row.delivered ? 1u : 0u);
        // A url-pay delivers the next page and a code but no "result", so the text is compared for
        // the plain payment only.
        if (row.delivered && row.type == "pay") {
            EXPECT_EQ(results[0]["result"], "a b");
        }
    }

    // "+" in the activity's query reads as a space.
    results.clear();
    defaults().setObject("pay", "ali_type");
    sdk->handleOpenUniversalLink({{"activityType", platform::NSUserActivityTypeBrowsingWeb},
                                  {"webpageURL", "https://app.example.com/cb?scheme=demoapp%3A%2F%2Fsafepay%2F%3Fresult%3D%7Ba+b%7D"}},
                                 recorder());
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], (json{{"result", "a b"}}));
}

TEST_F(ResultDeliveryTest, RailwayOrderResultCarriesReturnUrl) {
    // The service named in the order makes this a railway order. For such an order the return_url
    // that follows the answer in the query is decoded and added to the delivered result.
    payThroughWallet("service=alipay.acquire.mr.ord.createandpay&a=1");
    sdk->processOrderWithPaymentResult(
        "demoapp://safepay/?" + enc(R"({"memo":{"ResultStatus":"9000"}})") + "&return_url=https%3A%2F%2Fr.example.com%2Fdone",
        nullptr);
    // The query as a whole is no JSON any more: it is read as key={value}.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["return_url"], "https://r.example.com/done");
}

// A result is written either plainly, as a=1&b=2, or with quoted values. In the quoted style an
// "&" between the quotes belongs to the value, so "T&U" stays whole. The name must match
// completely, and an empty value counts as none.
TEST_F(ResultDeliveryTest, ResultTextReading) {
    struct Row {
        std::string text, key;
        std::optional<std::string> value;
    };
    const std::vector<Row> rows = {
        {"trade_token=T&b=2", "trade_token", "T"},
        {"trade_token_x=no&trade_token=T", "trade_token", "T"},
        {"trade_token_x=no", "trade_token", std::nullopt},
        {"trade_token=", "trade_token", std::nullopt},
        {"a=\"1\"&trade_token=\"T&U\"&c=\"3\"", "trade_token", "T&U"},
        {"", "trade_token", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        // The style is worked out from the text being read, so the two arguments always agree.
        EXPECT_EQ(AlipaySDK::valueFromResult(row.text, row.key, AlipaySDK::isNewModelResult(row.text)), row.value);
    }
}

TEST_F(ResultDeliveryTest, NoCallbackDropsTheResultButEndsTheTransaction) {
    defaults().setObject("pay", "ali_type");
    // Nothing is pending and no callback is passed in, so the result has nowhere to go. The loss
    // is recorded as a warning and the usual callback event is still written once.
    sdk->callbackWithResult({{"resultStatus", "9000"}});
    EXPECT_EQ(eventsNamed("valid_callback_block"),
              (std::vector<TrackEvent>{{"warn", "valid_callback_block", "未找到回调Block,放弃回调结果"}}));
    EXPECT_EQ(eventsNamed("PgCallbackBlock").size(), 1u);
}

// A payment replaced by a newer one hears the quit result at once, in the
// form of its own type, and never a late result of its road; the newer one
// hears only its own.
TEST_F(ResultDeliveryTest, AReplacedPaymentHearsQuitOnceAndNothingOfItsRoad) {
    struct Case {
        const char* firstType;
        json quit;
    };
    // The same 6001 in two forms: a plain payment gets status, memo and result, a url-pay gets the
    // page form with an empty address.
    const Case cases[] = {
        {"pay", {{"resultStatus", "6001"}, {"memo", ""}, {"result", ""}}},
        {"urlpay", {{"isProcessUrlPay", "1"}, {"returnUrl", ""}, {"resultCode", "6001"}}},
    };
    installWallet({"vrhbtmvusizeutc1dpb5"}, false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firstType);
        sdk->resetForTesting();
        std::vector<json> first, second;
        // The first goes to the gateway, whose reply (a failure: nobody
        // listens) comes after the second took over on the wallet road.
        sdk->payWithType(c.firstType, "a=1&paymethod=\"expressGateway\"", "demoapp", "", true,
                         [&](const json& r) { first.push_back(r); });
        sdk->payWithType("pay", "b=2", "demoapp", "", true, [&](const json& r) { second.push_back(r); });
        // Checked before the main loop runs: the quit result is delivered inside the call that
        // starts the second payment.
        EXPECT_EQ(first, std::vector<json>{c.quit});
        // Gives the first payment's gateway reply time to arrive. It must reach neither caller and
        // must leave the second payment waiting for its wallet.
        platform::MainLoop::shared().settle(1500);
        EXPECT_EQ(first.size(), 1u);
        EXPECT_TRUE(second.empty());
        ASSERT_TRUE(sdk->hasCompletionBlock());
        // The answer carries nothing that names a payment, so it belongs to whichever one is
        // pending, here the second.
        sdk->processOrderWithPaymentResult(jsonAnswer({{"memo", {{"ResultStatus", "9000"}}}}), nullptr);
        EXPECT_EQ(first.size(), 1u);
        ASSERT_EQ(second.size(), 1u);
        EXPECT_EQ(second[0]["resultStatus"], "9000");
    }
}

// The first transaction must be cleared before its callback runs. If the clearing came afterwards,
// it would wipe the order and the callback that the second payment had just set.
TEST_F(ResultDeliveryTest, CallbackMayStartTheNextPaymentAtOnce) {
    installWallet({"vrhbtmvusizeutc1dpb5"}, false);
    bool started = false;
    sdk->payOrder(std::string("a=1"), "demoapp", [&](const json&) {
        advance(2000);
        sdk->payOrder(std::string("b=1"), "demoapp", recorder());
        started = true;
    });
    idle();
    sdk->processOrderWithPaymentResult(jsonAnswer({{"memo", {{"ResultStatus", "9000"}}}}), nullptr);
    // Without this the checks below could not tell a callback that never ran from a second payment
    // that was wiped.
    ASSERT_TRUE(started);
    EXPECT_EQ(sdk->executingOrderStr(), "b=1");
    EXPECT_TRUE(sdk->hasCompletionBlock());
}

}  // namespace
}  // namespace alipaytest

namespace alipaytest {
namespace {

// About 350,000 items are opened and none is closed. A reader that searched to the end of the text
// anew for each opening would need time growing with the square of the length; the answer has to
// end promptly as one parse error and an empty result.
TEST_F(ResultDeliveryTest, AdversarialMegabyteAnswerEndsAsAParseError) {
    std::string text;
    while (text.size() < (1u << 20)) text += "a={";
    defaults().setObject("pay", "ali_type");
    sdk->processOrderWithPaymentResult("demoapp://safepay/?" + text, recorder());
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], nlohmann::json::object());
    EXPECT_EQ(eventsNamed("PgResultParseError").size(), 1u);
}

}  // namespace
}  // namespace alipaytest

#include "platform/SimulatedWallet.hpp"

namespace alipaytest {
namespace {

// Runs the whole circle against the simulated wallet: the payment opens it, it writes an answer
// address, and the test hands that address back as the system would.
TEST_F(ResultDeliveryTest, SimulatedWalletAnswersThePaymentWithTheChosenStatus) {
    struct Row {
        std::string status;
        bool universalLinks;
        std::size_t opensBeforeDelivery;
    };
    // All three payments start by the universal-link call and so have a cached order. That is why
    // the 4011 row opens the wallet twice: once for the payment and once for its replay.
    for (const auto& row : std::vector<Row>{{"9000", true, 1}, {"6001", false, 1}, {"4011", true, 2}}) {
        SCOPED_TRACE(row.status);
        sdk->resetForTesting();
        results.clear();
        auto& wallet = platform::SimulatedWallet::shared();
        // The wallet is shared and keeps what it received and answered, so each row has to begin
        // with empty lists for the counts and the [0] entries to be its own.
        wallet.reset();
        wallet.apply({true, row.universalLinks, true, row.status});
        sdk->payOrderWithUniversalLink(std::string("out_trade_no=\"W1\"&a=1"), "demoapp", "https://app.example.com/cb",
                                       recorder());
        idle();
        // The list can grow while it is walked: handing back a 4011 starts the replay, whose
        // answer is appended and taken on the next pass. The loop ends as soon as the payment is
        // answered.
        for (std::size_t i = 0; results.empty() && i < wallet.answered().size(); ++i) {
            sdk->processOrderWithPaymentResult(wallet.answered()[i], nullptr);
            idle();
        }
        EXPECT_EQ(wallet.received().size(), row.opensBeforeDelivery);
        if (row.universalLinks) {
            EXPECT_EQ(wallet.received()[0].rfind("https://wallet.example.com/p/s/ulink/?scheme=", 0), 0u);
        }
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0]["resultStatus"], row.status);
        // The answer names the order it was given, as the order wrote it.
        EXPECT_EQ(results[0]["result"], row.status == "9000" ? "out_trade_no=\"W1\"&success=\"true\"" : "out_trade_no=\"W1\"");
        EXPECT_EQ(wallet.answered()[0].rfind("demoapp://safepay/?", 0), 0u);
    }
    // An order naming no trade number is answered as before.
    sdk->resetForTesting();
    results.clear();
    platform::SimulatedWallet::shared().reset();
    platform::SimulatedWallet::shared().apply({true, false, true, "9000"});
    // xout_trade_no only ends like the real name and must not be taken for it, so the answer holds
    // nothing but the success mark.
    sdk->payOrder(std::string("a=1&xout_trade_no=2"), "demoapp", recorder());
    idle();
    ASSERT_EQ(platform::SimulatedWallet::shared().answered().size(), 1u);
    sdk->processOrderWithPaymentResult(platform::SimulatedWallet::shared().answered()[0], nullptr);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["result"], "success=\"true\"");
    // Leaves the shared wallet empty for whatever test runs next.
    platform::SimulatedWallet::shared().reset();
}

}  // namespace
}  // namespace alipaytest
