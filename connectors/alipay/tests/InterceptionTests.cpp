// Web payment interception: which pages are taken over, the order each one
// becomes, the continuation URLs stored for the result, and the url-pay
// transaction a hit starts.
#include "connectors/alipay/BizContext.hpp"
#include "connectors/alipay/gateway/APConfig.hpp"
#include "connectors/alipay/tests/PaymentFixture.hpp"
#include "connectors/alipay/webcashier/MMPTools.hpp"

namespace alipaytest {
namespace interception_tests {
namespace {

using nlohmann::json;

// The interceptor has to be configured with these hosts for the pages below to be taken over. Each
// constant is scheme and host without a trailing slash, so a path can be appended directly.
constexpr const char* kCashier = "https://cashier.webpay.example";
constexpr const char* kWapGateway = "https://wapgw.webpay.example";
constexpr const char* kTrade = "https://trade.webpay.example";
constexpr const char* kProductionTrade = "https://trade-prod.webpay.example";
// The continuation page used when neither the web page nor the configuration supplies one; the
// order number is appended to it, as in "...orderId=T2".
constexpr const char* kDefaultPage = "https://shop.example/mlapp/olist.html?orderId=";

// Spells out the expected order text for trade and batch pages. Tests compare the whole string, so
// field order matters and an empty value still appears, as in pay_phase_id="". Values are inserted
// unescaped, so a quote inside one would end its field early; the table's rows with stray quotes
// expect no order.
std::string tradeForm(const std::string& tradeNo, const std::string& phase, const std::string& app,
                      const std::string& token, const std::string& env) {
    return "trade_no=\"" + tradeNo + "\"&pay_phase_id=\"" + phase +
           "\"&biz_type=\"trade\"&biz_sub_type=\"TRADE\"&app_name=\"" + app + "\"&extern_token=\"" + token +
           "\"&appenv=\"" + env + "\"&pay_channel_id=\"alipay_sdk\"";
}

// The expected order for pages that carry a request token in XML. Only the token varies.
std::string tokenForm(const std::string& token) {
    return "_input_charset=\"utf-8\"&ordertoken=\"" + token + "\"&pay_channel_id=\"alipay_sdk\"";
}

// Escapes the XML so that its markup, quotes and ampersands stay inside the one req_data parameter
// instead of being read as query syntax.
std::string reqData(const std::string& xml) { return platform::percentEscape(xml, "-_.~"); }

class InterceptionTest : public PaymentTest {
protected:
    // The embedded-URL form's object, or null when `order` has another form.
    static json embedded(const std::optional<std::string>& order) {
        // The object follows a fixed head that ends in two equals signs. An order without that
        // head gives a JSON null, which then fails the callers' is_object check.
        static const std::string head = "new_external_info==";
        if (!order || order->rfind(head, 0) != 0) return nullptr;
        // With exceptions turned off, malformed text gives a discarded value, so a bad order shows
        // up as a failed is_object check rather than a thrown error.
        return json::parse(order->substr(head.size()), nullptr, false);
    }
};

// Hosts must match exactly. A longer name that begins with a known host, a subdomain, a known host
// inside the path or query, and an address without a scheme are all rejected, while user
// information before the host is ignored.
TEST_F(InterceptionTest, OnlyTheFourExactHostsAreRead) {
    const std::string page = "/w/trade_pay.do?trade_no=T&app_name=tb&extern_token=E";
    // (URL, an interception host, taken over). The trade page lives on
    // three of the hosts, not on the WAP gateway.
    const std::vector<std::tuple<std::string, bool, bool>> rows = {
        {std::string(kCashier) + page, true, true},
        {std::string(kWapGateway) + page, true, false},
        {std::string(kTrade) + page, true, true},
        {std::string(kProductionTrade) + page, true, true},
        {"https://user@trade.webpay.example" + page, true, true},
        {"https://trade.webpay.example.evil.example" + page, false, false},
        {"https://evil.example/trade.webpay.example" + page, false, false},
        {"https://evil.example" + page + "&r=https://trade.webpay.example/w/trade_pay.do", false, false},
        {"https://sub.trade.webpay.example" + page, false, false},
        {"trade.webpay.example" + page, false, false},
        {"", false, false},
    };
    // The two answers are separate: the WAP gateway is an interception host, so the first is true,
    // but a trade page on it gives no order, so the second is false.
    for (const auto& [url, host, taken] : rows) {
        EXPECT_EQ(alipay::AlipaySDK::isShouldInterceptorDomain(url), host) << url;
        EXPECT_EQ(sdk->fetchOrderInfoFromH5PayUrl(url).has_value(), taken) << url;
    }

    // The hosts are a setting: another trade host replaces the default one.
    auto endpoints = platform::ServiceEndpointSettings::current();
    // Starts from the current settings and changes one host, so the other hosts keep their values.
    endpoints.webPayTradeHost = "pay.shop.test";
    platform::ServiceEndpointSettings::set(endpoints);
    EXPECT_FALSE(sdk->fetchOrderInfoFromH5PayUrl(std::string(kTrade) + page));
    // Checks the full order, not just that one exists, which shows that the new host is read by
    // the same trade page rules. Missing phase and environment become empty fields.
    EXPECT_EQ(sdk->fetchOrderInfoFromH5PayUrl("https://pay.shop.test" + page), tradeForm("T", "", "tb", "E", ""));
}

// Each row gives a page address and the order it must become, or none, together with the two
// continuation addresses. Both reading functions are run on every row and have to agree.
TEST_F(InterceptionTest, PagesBecomeOrdersWithTheirContinuationUrls) {
    struct Row {
        const char* name;
        std::string url;
        // The three cases are told apart by value: no value expects a refusal, the word "embedded"
        // compares the address inside the JSON object, and other text is compared with the order
        // literally.
        std::optional<std::string> order;  // none: not taken; "embedded": the embedded-URL form
        // Left empty for token and embedded pages, which supply no continuation.
        std::string showURL, returnURL;    // what "ali_returl" / "ali_succreturl" will hold
        json config = json::object();
    };
    const std::string tradePage = std::string(kTrade) + "/w/trade_pay.do?";
    const std::string embeddedForm = "embedded";
    // Missing fields are filled from others. A cid gives the token and sets the app to ali1688;
    // s_id or sid gives the token with app tb. The phase falls back to out_relation_id, so T3 gets
    // R3. In continuation addresses $OrderId$ becomes the trade number, and pay_order_id takes
    // precedence in the default page: T3 continues at PO3 while its order still says T3. Only a
    // leading http turns into https. Batch pages keep $OrderId$ in show_url as it stands.
    const std::vector<Row> rows = {
        {"quoted trade page",
         tradePage + R"(trade_no="T1"&payPhaseId="P1"&app_name="tb"&extern_token="E1"&appenv="env1")"
                     R"(&show_url="https://s.example/show?o=$OrderId$"&return_url="http://r.example/ret")",
         tradeForm("T1", "P1", "tb", "E1", "env1"), "https://s.example/show?o=T1", "https://r.example/ret"},
        {"cid stands for app and token", std::string(kCashier) + "/w/trade_pay.do?alipay_trade_no=T2&cid=C9",
         tradeForm("T2", "", "ali1688", "C9", ""), std::string(kDefaultPage) + "T2", std::string(kDefaultPage) + "T2"},
        {"s_id with a pay order id and fallback phase",
         std::string(kProductionTrade) + "/w/trade_pay.do?trade_no=T3&s_id=S3&out_relation_id=R3&pay_order_id=PO3",
         tradeForm("T3", "R3", "tb", "S3", ""), std::string(kDefaultPage) + "PO3", std::string(kDefaultPage) + "PO3"},
        {"configured continuation page",
         tradePage + "trade_no=T4&sid=S4&pay_phase_id=P4&show_url=https://own.example/s",
         tradeForm("T4", "P4", "tb", "S4", ""), "https://own.example/s", "https://tb.example/done?id=T4",
         json{{"tbreturl", "http://tb.example/done?id=$OrderId$"}}},
        {"only a leading http is rewritten",
         tradePage + "trade_no=T5&app_name=a&extern_token=e&show_url=http://a.example/?next=http://b.example",
         tradeForm("T5", "", "a", "e", ""), "https://a.example/?next=http://b.example", std::string(kDefaultPage) + "T5"},
        {"trade page without a token", tradePage + "trade_no=T6&app_name=tb", std::nullopt, "", ""},
        {"direct pay page",
         std::string(kCashier) + "/home/exterfaceAssign.htm?service=alipay.wap.create.direct.pay.by.user&x=1",
         embeddedForm, "", ""},
        {"forex direct pay", std::string(kCashier) + "/home/exterfaceAssign.htm?service=create_forex_trade_wap",
         embeddedForm, "", ""},
        {"direct pay page of another service", std::string(kCashier) + "/home/exterfaceAssign.htm?service=other",
         std::nullopt, "", ""},
        {"request token on the wap gateway",
         std::string(kWapGateway) + "/service/rest.htm?sec_id=MD5&req_data=" +
             reqData("<direct_trade_create_req>\n<request_token>RT1</request_token></direct_trade_create_req>"),
         tokenForm("RT1"), "", ""},
        {"request token on the cashier",
         std::string(kCashier) + "/service/rest.htm?req_data=" + reqData("<request_token>RT2</request_token>"),
         tokenForm("RT2"), "", ""},
        {"request token without its element",
         std::string(kWapGateway) + "/service/rest.htm?req_data=" + reqData("<request_token_x/>"), std::nullopt, "",
         ""},
        {"request token across a line", std::string(kCashier) + "/service/rest.htm?req_data=" +
                                            reqData("<request_token>A\nB</request_token>"),
         std::nullopt, "", ""},
        {"mobile pay page", std::string(kCashier) + "/cashier/mobilepay.htm?a=1", embeddedForm, "", ""},
        {"a URL that is not UTF-8", std::string(kCashier) + "/cashier/mobilepay.htm?a=\xa8", std::nullopt, "", ""},
        {"batch page",
         std::string(kProductionTrade) + "/batch_payment.do?trade_nos=B1%2CB2&app_name=tb&extern_token=E" +
             "&show_url=http://s.example/$OrderId$",
         tradeForm("B1,B2", "", "tb", "E", ""), "https://s.example/$OrderId$", std::string(kDefaultPage) + "B1,B2"},
        {"batch page on the trade host without numbers", std::string(kTrade) + "/batch_payment.do?app_name=tb&cid=1",
         std::nullopt, "", ""},
        {"a page path with nothing after it", std::string(kTrade) + "/w/trade_pay.do?", std::nullopt, "", ""},
        {"quote inside a used value", tradePage + R"(trade_no="T"1"&app_name="tb"&extern_token="E")", std::nullopt,
         "", ""},
        {"quote in the environment", tradePage + R"(trade_no="T"&app_name="tb"&extern_token="E"&appenv="x"y")",
         std::nullopt, "", ""},
        {"quote in a request token",
         std::string(kCashier) + "/service/rest.htm?req_data=" + reqData("<request_token>a\"&b=\"c</request_token>"),
         std::nullopt, "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Installed on every pass so that one row's settings do not reach the next: the row after
        // T4, which sets tbreturl, expects the default page again.
        alipay::APConfig::shared().updateConfig(row.config.empty() ? json{{"none", "0"}} : row.config);
        // Marker values that no page produces. If reading a page wrote to either key, the checks
        // at the end of the pass would no longer find them.
        defaults().setObject("stale", alipay::AlipaySDK::kReturnURLKey);
        defaults().setObject("stale", alipay::AlipaySDK::kSuccessReturnURLKey);
        const auto order = sdk->fetchOrderInfoFromH5PayUrl(row.url);
        const auto page = sdk->h5PayOrderFromUrl(row.url);
        // An assertion, since the comparison below dereferences the order whenever a page was
        // returned.
        ASSERT_EQ(page.has_value(), order.has_value());
        // A row without an expected order does not equal the word, so it takes the other branch,
        // where the result must be empty too.
        if (row.order == embeddedForm) {
            const json info = embedded(order);
            ASSERT_TRUE(info.is_object()) << order.value_or("<none>");
            // The address is carried whole and unchanged, query included, because the payment is
            // built from the page itself rather than from fields read out of it.
            EXPECT_EQ(info["url"], row.url);
        } else {
            EXPECT_EQ(order, row.order);
        }
        if (page) {
            EXPECT_EQ(page->order, *order);
            EXPECT_EQ(page->showURL, row.showURL);
            EXPECT_EQ(page->returnURL, row.returnURL);
        }
        // Reading a page stores nothing: its URLs wait for its payment.
        EXPECT_EQ(defaults().stringForKey(alipay::AlipaySDK::kReturnURLKey), "stale");
        EXPECT_EQ(defaults().stringForKey(alipay::AlipaySDK::kSuccessReturnURLKey), "stale");
    }
}

// The setting affects batch pages only. The trade page is read again for each value to show that
// it is still taken over.
TEST_F(InterceptionTest, BatchPagesAreSkippedWhenTheGatewaySaysSo) {
    const std::string batch = std::string(kTrade) + "/batch_payment.do?trade_nos=B1&app_name=tb&extern_token=E";
    const std::string trade = std::string(kTrade) + "/w/trade_pay.do?trade_no=T&app_name=tb&extern_token=E";
    // The gateway value may be a JSON boolean or a string: "true", true and "1" switch batch
    // interception off, while "false" and "0" leave it on.
    for (const auto& [value, skipped] : std::vector<std::pair<json, bool>>{
             {"true", true}, {true, true}, {"1", true}, {"false", false}, {"0", false}}) {
        alipay::APConfig::shared().updateConfig(json{{"intercept_batch", value}});
        EXPECT_EQ(sdk->fetchOrderInfoFromH5PayUrl(batch).has_value(), !skipped) << value.dump();
        EXPECT_TRUE(sdk->fetchOrderInfoFromH5PayUrl(trade).has_value());
    }
}

TEST_F(InterceptionTest, EmbeddedFormCarriesAUrlPayBizContextWhateverTypeIsStored) {
    // A different type is stored first, so the context below can only have its url-pay values if
    // they do not come from this key.
    defaults().setObject("pay", alipay::AlipaySDK::kTypeKey);
    // The quotes in this address do no harm, because it travels inside a JSON string where they
    // are escaped. In a trade order a stray quote makes the page be refused.
    const auto order = sdk->fetchOrderInfoFromH5PayUrl(std::string(kCashier) + "/cashier/mobilepay.htm?o=\"1\"");
    const json info = embedded(order);
    ASSERT_TRUE(info.is_object());
    // The context is a string that itself contains JSON, hence the second parse.
    const std::string text = info["bizcontext"];
    json context = json::parse(text);
    EXPECT_EQ(context["sc"], "h5tonative");
    EXPECT_EQ(context["ty"], "ios_lite");
    // The digest covers the other fields. Removing it and appending it again must rebuild the
    // exact original text, which works because the JSON library writes object keys in sorted
    // order, so the dump always has the same layout.
    context.erase("digest");
    EXPECT_EQ(alipay::BizContext::bizContextAppendSHA256(context.dump()), text);
    // Building the order stored nothing about the transaction type.
    EXPECT_EQ(defaults().stringForKey(alipay::AlipaySDK::kTypeKey), std::optional<std::string>("pay"));
}

// Follows one hit from the call to the opened wallet. The return value says only that the page was
// taken over; storing the type and continuation and opening the wallet wait for the main queue.
TEST_F(InterceptionTest, AHitPaysAsUrlPayOnceTheMainQueueRuns) {
    installWallet({"vrhbtmvusizeutc1dpb5"}, false);
    defaults().setObject("pay", alipay::AlipaySDK::kTypeKey);

    // A miss: the web view loads it; nothing stored, called or opened.
    EXPECT_FALSE(sdk->payInterceptorWithUrl("https://shop.example/w/trade_pay.do?trade_no=T", "demoapp", recorder()));
    // Queued work is run before the checks, so a miss that had scheduled something would be
    // noticed.
    idle();
    EXPECT_EQ(defaults().stringForKey(alipay::AlipaySDK::kTypeKey), std::optional<std::string>("pay"));
    EXPECT_TRUE(results.empty());
    EXPECT_TRUE(walletOpenedWith.empty());

    const std::string url = std::string(kTrade) + "/w/trade_pay.do?trade_no=T9&app_name=tb&extern_token=E9";
    EXPECT_TRUE(sdk->payInterceptorWithUrl(url, "demoapp", recorder()));
    // Nothing has started yet at this point; the same call returns the order once the queue has
    // run.
    EXPECT_TRUE(sdk->executingOrderStr().empty());
    idle();
    EXPECT_EQ(defaults().stringForKey(alipay::AlipaySDK::kTypeKey), std::optional<std::string>("urlpay"));
    // The page named no return address, so the default page with the trade number is stored.
    EXPECT_EQ(defaults().stringForKey(alipay::AlipaySDK::kSuccessReturnURLKey), std::string(kDefaultPage) + "T9");
    EXPECT_EQ(sdk->executingOrderStr(), tradeForm("T9", "", "tb", "E9", ""));
    ASSERT_EQ(walletOpenedWith.size(), 1u);
    // A missing key gives an empty string, so the comparison below fails with a readable message
    // instead of throwing.
    const std::string data = requestOf(walletOpenedWith[0]).value("dataString", "");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // the order comes first, unchanged, and the context is appended to it.
    EXPECT_EQ(data.rfind(tradeForm("T9", "", "tb", "E9", "") + "&bizcontext=\"", 0), 0u) << data;
    EXPECT_NE(data.find("h5tonative"), std::string::npos) << data;

    // A second page within 2 s is refused in the url-pay shape, and the
    // first one's continuation stays.
    const std::string other = std::string(kTrade) +
                              "/w/trade_pay.do?trade_no=T10&app_name=tb&extern_token=E9&return_url=https://other.example/r2";
    // Still true although the payment is refused: the page was recognised, so the web view must
    // not load it, and the refusal arrives through the callback.
    EXPECT_TRUE(sdk->payInterceptorWithUrl(other, "demoapp", recorder()));
    idle();
    // The first payment is still waiting for the wallet and has not answered, so the single result
    // belongs to the second page.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0],
              (json{{"memo", "重复请求(2S)"}, {"isProcessUrlPay", "1"}, {"returnUrl", ""}, {"resultCode", "4000"}}));
    EXPECT_EQ(defaults().stringForKey(alipay::AlipaySDK::kSuccessReturnURLKey), std::string(kDefaultPage) + "T9");
}

// A page payment waits for the wallet when a web payment page is refused:
// the stored type and continuation URLs stay those of the pending payment,
// so its answer is its own.
TEST_F(InterceptionTest, ARefusedPageChangesNothingOfAPendingPayment) {
    installWallet({"vrhbtmvusizeutc1dpb5"}, false);
    // Continuation addresses are stored up front, so the test can tell whether the refused page
    // overwrites them or clears them.
    defaults().setObject("https://kept.example/s", alipay::AlipaySDK::kSuccessReturnURLKey);
    defaults().setObject("https://kept.example/r", alipay::AlipaySDK::kReturnURLKey);
    // Kept apart from the shared recorder, so the answer to the first payment and the refusal of
    // the page cannot be confused.
    std::vector<json> pending;
    sdk->payOrder(std::string("out_trade_no=\"P1\""), "demoapp", [&](const json& r) { pending.push_back(r); });
    idle();
    // Well inside the 2 s window, so the page that follows counts as a repeated request.
    advance(300);
    const std::string page = std::string(kTrade) +
                             "/w/trade_pay.do?trade_no=T1&app_name=tb&extern_token=E1&return_url=https://other.example/r2";
    EXPECT_TRUE(sdk->payInterceptorWithUrl(page, "demoapp", recorder()));
    idle();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["resultCode"], "4000");
    // The type matters as much as the addresses, since the wallet's answer is shaped by it. A
    // url-pay type left here by the refused page would change what the pending payment receives.
    EXPECT_EQ(defaults().stringForKey(alipay::AlipaySDK::kTypeKey), std::optional<std::string>("pay"));
    EXPECT_EQ(defaults().stringForKey(alipay::AlipaySDK::kSuccessReturnURLKey), "https://kept.example/s");
    EXPECT_EQ(defaults().stringForKey(alipay::AlipaySDK::kReturnURLKey), "https://kept.example/r");

    // Plays the part of the wallet returning to the application. No callback is passed, so the
    // answer has to find the one kept since payOrder.
    sdk->processOrderWithPaymentResult(
        "demoapp://safepay/?" + alipay::MMPTools::urlEncode(R"({"memo":{"ResultStatus":"9000","result":"r"}})"), nullptr);
    ASSERT_EQ(pending.size(), 1u);
    // The page payment shape: resultStatus and result, without the isProcessUrlPay and returnUrl
    // keys of a url-pay answer.
    EXPECT_EQ(pending[0], (json{{"resultStatus", "9000"}, {"result", "r"}}));
}

// An application that reads a page itself and pays its order gets the
// page's continuation once that payment starts; a refused one stores nothing.
TEST_F(InterceptionTest, PayingAFetchedOrderStoresItsContinuationWhenItStarts) {
    installWallet({"vrhbtmvusizeutc1dpb5"}, false);
    const auto order = sdk->fetchOrderInfoFromH5PayUrl(std::string(kTrade) +
                                                       "/w/trade_pay.do?trade_no=T7&app_name=tb&extern_token=E7");
    ASSERT_TRUE(order);
    const std::string other = std::string(kTrade) + "/w/trade_pay.do?trade_no=T8&app_name=tb&extern_token=E8";
    (void)sdk->fetchOrderInfoFromH5PayUrl(other);
    // The T7 order is paid after T8 was read. The order itself goes ahead, but no address is
    // stored, since the remembered one belongs to T8.
    sdk->payUrlOrder(order, "demoapp", recorder());  // not the page read last: no URLs of its own
    idle();
    EXPECT_TRUE(defaults().objectForKey(alipay::AlipaySDK::kSuccessReturnURLKey).is_null());

    // Moves past the repeat window and clears the SDK's state, so the payments below are not
    // refused because of the T7 payment.
    advance(2000);
    sdk->resetForTesting();
    (void)sdk->fetchOrderInfoFromH5PayUrl(other);
    // An empty order is refused during the call itself, so the check on the next line needs no
    // idle run first.
    sdk->payUrlOrder(std::string(), "demoapp", recorder());  // refused
    EXPECT_TRUE(defaults().objectForKey(alipay::AlipaySDK::kSuccessReturnURLKey).is_null());
    // The page is read while the argument is evaluated, just before the payment, so T8 is certain
    // to be the page read last and its address is stored once the main queue runs.
    sdk->payUrlOrder(sdk->fetchOrderInfoFromH5PayUrl(other), "demoapp", recorder());
    idle();
    EXPECT_EQ(defaults().stringForKey(alipay::AlipaySDK::kSuccessReturnURLKey), std::string(kDefaultPage) + "T8");
    EXPECT_EQ(defaults().stringForKey(alipay::AlipaySDK::kTypeKey), std::optional<std::string>("urlpay"));
}

// Long input that never completes a match. Only the refusal is asserted; repeated scanning would
// show up as running time.
TEST_F(InterceptionTest, LargeAdversarialPagesAreReadInOnePass) {
    std::string repeated;
    // About a million characters of opening tags with no closing one. Searching for the end again
    // from each tag would take time proportional to the square of the length.
    for (int i = 0; i < 70000; ++i) repeated += "<request_token>";
    EXPECT_FALSE(sdk->fetchOrderInfoFromH5PayUrl(std::string(kCashier) + "/service/rest.htm?req_data=" +
                                                 reqData(repeated)));
    std::string pairs;
    // A hundred thousand short parameters with an unbalanced quote in each, none of them a name
    // the trade page needs, so the page has to be read to its end before it is refused.
    for (int i = 0; i < 100000; ++i) pairs += "a\"&";
    EXPECT_FALSE(sdk->fetchOrderInfoFromH5PayUrl(std::string(kTrade) + "/w/trade_pay.do?" + pairs));
}

}  // namespace
}  // namespace interception_tests
}  // namespace alipaytest
