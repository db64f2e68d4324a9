/*
 * Turns an "alipay" script line into one call on the connector and prints what comes back. The
 * runner finds the entry's handler in a table, gives it a Printer that carries the driver and the
 * entry name, and drains the main loop if the handler reports that it ran. Handlers print a
 * returned value at once or pass the Printer on as the callback, so the number and timing of
 * answers depend on the entry. Parameters a handler refuses end in an error line before the
 * connector is called.
 */
#include "app/AlipayEntryDriverLines.hpp"

#include "app/DriverLineSupport.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "connectors/alipay/APayAuthInfo.hpp"
#include "connectors/alipay/AlipaySDK.hpp"
#include "connectors/alipay/services/APDeductSDK.hpp"
#include "connectors/alipay/services/AFServiceCenter.hpp"
#include "host/HeadlessDriver.hpp"
#include "host/PGPluginParamHelper.hpp"
#include "platform/MainLoop.hpp"

using nlohmann::json;

namespace {
namespace alipayentry_detail {

using PGPluginParamHelper::getStringFromDict;

// Prints {"alipay": entry, "result": ...} for each answer an entry gives
// (answers come on the main queue, possibly after later lines).
struct Printer {
    // Not owned. Callbacks keep copies of the Printer, so the driver must outlive any answer still
    // to come.
    HeadlessDriver* driver;
    // Held by value so that an answer arriving after later lines still names the entry it belongs
    // to.
    std::string entry;
    // Taking json lets the handlers pass a bool, a string or an object alike: print(true) from
    // "isLogined" writes {"alipay": "isLogined", "result": true}.
    void operator()(const json& result) const { driver->writeLine({{"alipay", entry}, {"result", result}}); }
};

json describe(const alipay::AFServiceResponse& r) {
    json out = {{"responseCode", r.responseCodeValue()}, {"result", r.result()}};
    // Without a session the key is left out altogether, not written as null.
    if (r.session()) out["session"] = *r.session();
    return out;
}

// Adapts a Printer to the wallet service's response type by way of describe. The Printer is
// captured by value because the answer may come after the handler has returned and its own Printer
// is gone.
std::function<void(const alipay::AFServiceResponse&)> serviceAnswer(const Printer& print) {
    return [print](const alipay::AFServiceResponse& r) { print(describe(r)); };
}

using Entry = std::function<bool(HeadlessDriver&, const json& line, const Printer& print)>;

// An entry that hands the line's "url" (a string) to `call`.
using URLEntry = std::function<void(const std::string& url, const json& line, const Printer& print)>;
// Wraps a call so that the check for "url" is written once. The wrapper's true means that the call
// was made, not that the connector accepted the URL; that shows only in what is printed.
Entry withURL(URLEntry call) {
    return [call = std::move(call)](HeadlessDriver& d, const json& line, const Printer& print) {
        auto url = getStringFromDict(line, "url");
        if (!url) {
            d.fail(R"(this alipay entry needs "url" (a string))");
            return false;
        }
        call(*url, line, print);
        return true;
    };
}

const std::map<std::string, Entry>& entries() {
    // The service is fetched when an entry runs, not when the table is built, so building the
    // table does not touch the connector.
    auto sdk = [] { return alipay::AlipaySDK::defaultService(); };
    // Built on the first call and kept for the process. The map orders the names, which also gives
    // the error text in runAlipayLine its alphabetical list.
    static const std::map<std::string, Entry> table = {
        {"auth_V2",
         [sdk](HeadlessDriver&, const json& line, const Printer& print) {
             // The two are treated differently when missing: "info" reaches the connector as an
             // empty optional, "scheme" as an empty string.
             sdk()->auth_V2WithInfo(getStringFromDict(line, "info"), getStringFromDict(line, "scheme").value_or(""), print);
             return true;
         }},
        {"auth",
         [sdk](HeadlessDriver&, const json& line, const Printer& print) {
             // Filled by position, so the order must match the struct's fields. None of the three
             // is required here; a missing one stays an empty optional.
             alipay::APayAuthInfo info{getStringFromDict(line, "appID"), getStringFromDict(line, "pid"), getStringFromDict(line, "redirectUri")};
             sdk()->authWithInfo(info, print);
             return true;
         }},
        {"processAuth_V2Result",
         withURL([sdk](const std::string& url, const json&, const Printer& print) { sdk()->processAuth_V2Result(url, print); })},
        {"processAuthResult",
         withURL([sdk](const std::string& url, const json&, const Printer& print) { sdk()->processAuthResult(url, print); })},
        {"queryTidFactor",
         [sdk](HeadlessDriver& d, const json& line, const Printer& print) {
             auto factor = line.find("factor");
             auto value = factor != line.end() && factor->is_number_integer() ? PGPluginParamHelper::toInt64(*factor)
                                                                                : std::nullopt;
             // The range test keeps the cast below exact: 4294967296 would otherwise wrap to 0 and
             // query another factor than the line named.
             if (!value || !std::in_range<std::int32_t>(*value)) {
                 d.fail(R"("queryTidFactor" needs "factor": 0 to 6)");
                 return false;
             }
             print(sdk()->queryTidFactor(static_cast<std::int32_t>(*value)));
             return true;
         }},
        {"fetchSdkConfig",
         [sdk](HeadlessDriver&, const json&, const Printer& print) {
             sdk()->fetchSdkConfigWithBlock([print](bool ok) { print(ok); });
             return true;
         }},
        {"fetchTradeToken",
         [sdk](HeadlessDriver&, const json&, const Printer& print) {
             print(textOrNull(sdk()->fetchTradeToken()));
             return true;
         }},
        {"isLogined",
         [sdk](HeadlessDriver&, const json&, const Printer& print) {
             print(sdk()->isLogined());
             return true;
         }},
        {"currentVersion",
         [](HeadlessDriver&, const json&, const Printer& print) {
             print(alipay::AlipaySDK::currentVersion());
             return true;
         }},
        {"payInterceptorWithUrl",
         withURL([sdk](const std::string& url, const json& line, const Printer& print) {
             // Two kinds of line can follow: "intercepted" tells at once whether the connector
             // took the URL, while the outcome comes separately through the callback given here.
             const bool taken = sdk()->payInterceptorWithUrl(url, getStringFromDict(line, "scheme").value_or(""), print);
             print.driver->writeLine({{"alipay", print.entry}, {"intercepted", taken}});
         })},
        {"fetchOrderInfoFromH5PayUrl",
         withURL([sdk](const std::string& url, const json&, const Printer& print) {
             print(textOrNull(sdk()->fetchOrderInfoFromH5PayUrl(url)));
         })},
        {"callService",
         [](HeadlessDriver& d, const json& line, const Printer& print) {
             auto type = line.find("type");
             auto params = line.find("params");
             // "type" must be a non-negative JSON integer, so -1, 3.0 and "3" are refused.
             // "params" may be left out, but once given it must be an object; an explicit null is
             // refused.
             if (type == line.end() || !type->is_number_unsigned() || (params != line.end() && !params->is_object())) {
                 d.fail(R"("callService" needs "type" (the service number) and may give "params" (an object))");
                 return false;
             }
             alipay::AFServiceCenter::shared().callService(type->get<std::uint64_t>(),
                                                           params == line.end() ? json::object() : *params,
                                                           serviceAnswer(print));
             return true;
         }},
        {"handleResponseURL",
         withURL([](const std::string& url, const json&, const Printer& print) {
             alipay::AFServiceCenter::shared().handleResponseURL(url, serviceAnswer(print));
         })},
        {"handleOpenUniversalLink",
         [](HeadlessDriver& d, const json& line, const Printer& print) {
             auto activity = line.find("activity");
             // Only the outer shape is checked here; the keys inside the activity are passed on as
             // the line gives them.
             if (activity == line.end() || !activity->is_object()) {
                 d.fail(R"("handleOpenUniversalLink" needs "activity": {"activityType", "webpageURL"})");
                 return false;
             }
             const bool taken = alipay::AFServiceCenter::handleOpenUniversalLink(*activity, serviceAnswer(print));
             // Says whether the link was taken, apart from the service response, which is printed
             // through the callback.
             d.writeLine({{"alipay", print.entry}, {"handled", taken}});
             return true;
         }},
        {"callDeduct",
         [](HeadlessDriver&, const json& line, const Printer& print) {
             // Missing values go through as empty optionals with no error line, so a script can
             // also call the entry with parameters left out.
             alipay::APDeductSDK::callDeduct(getStringFromDict(line, "signParams"), getStringFromDict(line, "scheme"),
                                             getStringFromDict(line, "universalLink"), serviceAnswer(print));
             return true;
         }},
    };
    return table;
}

bool runAlipayLine(HeadlessDriver& d, json& line) {
    const json& name = line["alipay"];
    const auto& table = entries();
    // A name that is not a string goes the same way as an unknown one, which keeps
    // get<std::string>() from throwing.
    auto it = name.is_string() ? table.find(name.get<std::string>()) : table.end();
    if (it == table.end()) {
        std::string known;
        // The separator is put before each name but the first, giving "auth, auth_V2, callDeduct"
        // and so on.
        for (const auto& [entry, run] : table) known += (known.empty() ? "" : ", ") + entry;
        d.fail("\"alipay\" takes one of: " + known);
        return false;
    }
    // The handler gets the table's own key as the entry name, and its false means that it has
    // already written the error line.
    const bool ran = it->second(d, line, Printer{&d, it->first});
    // What the entry sets off (the wallet opening, answers) follows its line.
    if (ran) platform::MainLoop::shared().runUntilIdle();
    return ran;
}

}  // namespace alipayentry_detail
}  // namespace

// Has to run before a script uses an "alipay" line; the kind registered here is also the key under
// which runAlipayLine looks for the entry name.
void registerAlipayEntryDriverLines() {
    HeadlessDriver::addLineKind(
        "alipay",
        R"(Alipay:        {"alipay": ENTRY, ...} calls an entry of the Alipay connector as the application
                 would; each answer prints {"alipay": ENTRY, "result": ...} when it comes. Entries:
                 "auth_V2" ("info", "scheme"), "auth" ("appID", "pid", "redirectUri"),
                 "processAuth_V2Result" and "processAuthResult" ("url": the wallet's reply),
                 "queryTidFactor" ("factor"), "fetchSdkConfig", "fetchTradeToken", "isLogined",
                 "currentVersion", "payInterceptorWithUrl" ("url", "scheme"; also prints
                 "intercepted"), "fetchOrderInfoFromH5PayUrl" ("url"), "callService" ("type",
                 "params"), "handleResponseURL" ("url"), "handleOpenUniversalLink" ("activity"; also
                 prints "handled"), "callDeduct" ("signParams", "scheme", "universalLink"); a wallet
                 service answer is {"responseCode", "result", "session"})",
        alipayentry_detail::runAlipayLine);
}
