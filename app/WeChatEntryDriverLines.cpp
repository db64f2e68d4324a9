/*
 * Runs the "wechat" actions that are neither registrations nor plain requests, and prints what the
 * connector reports back. The dispatcher at the end picks an action and answers nullopt for those
 * it does not know, so the caller can go on with its own. The actions that start work run the main
 * loop until idle before returning, which puts the callbacks' lines ahead of the next script line.
 * The QR-code login is the one action that keeps state: its client and printer outlive the line,
 * so a later line can stop it.
 */
#include "app/WeChatEntryDriverLines.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "app/DriverLineSupport.hpp"
#include "app/ScriptFiles.hpp"
#include "connectors/wechat/WXApi.hpp"
#include "connectors/wechat/WechatAuthSDK.hpp"
#include "host/HeadlessDriver.hpp"
#include "host/PGPluginParamHelper.hpp"
#include "platform/MainLoop.hpp"

using nlohmann::json;

const char* const kWeChatEntryLinesUsage =
    R"(                 {"wechat": "selfCheck"} runs the connector's universal-link self-check: each step
                 prints {"wechat": "selfCheck", "step", "success", "errorInfo", "suggestion"};
                 {"wechat": "sendResp", "class": "GetMessageFromWXResp"|"ShowMessageFromWXResp",
                 "errCode": n, "text": ...} answers a request from WeChat with a response of that class
                 and prints {"wechat": "sendResp", "class", "result"}; {"wechat": "openApp"} opens
                 WeChat ({"wechat": "openApp", "result"});
                 {"wechat": "qrLogin", "appId", "nonceStr", "timeStamp", "scope", "signature",
                 "schemeData", "file": "_doc/qr.png"} starts the QR-code login against the hosts of
                 --wechat-hosts ({"wechat": "qrLogin", "result"}); its delegate prints
                 {"wechat": "onAuthGotQrcode", "width", "height", "file", "bytes"} (the PNG written to the
                 script path "file"), {"wechat": "onQrcodeScanned"} and {"wechat": "onAuthFinish",
                 "errCode", "code"}; {"wechat": "qrLogin", "stop": true} ends it)";

namespace {
namespace wechatentry_detail {

// A text member of the line; `fallback` when it is missing or not text.
std::string textOf(const json& line, const char* key, const std::string& fallback = "") {
    return PGPluginParamHelper::getStringFromDict(line, key).value_or(fallback);
}

// Prints what the QR-code login tells its delegate.
class QrLoginPrinter : public wechat::WechatAuthAPIDelegate {
public:
    // A plain pointer that owns nothing. runQrLogin sets it on each of its lines, the stop line
    // included, before the client is touched.
    HeadlessDriver* driver = nullptr;
    std::string file;  // the script path the QR code goes to ("" keeps it unwritten)
    bool respondsToOnAuthGotQrcode() const override { return true; }
    bool respondsToOnQrcodeScanned() const override { return true; }
    bool respondsToOnAuthFinish() const override { return true; }
    void onAuthGotQrcode(const platform::image::PixelBuffer& image) override {
        json out = {{"wechat", "onAuthGotQrcode"}, {"width", image.width}, {"height", image.height}};
        if (!file.empty()) {
            std::string error;
            // An empty result means the PNG was not written. The event is still printed, after the
            // error has gone to fail, with "bytes" as null, so a script sees the image's size
            // either way.
            auto bytes = writeScriptPng(file, image, error);
            out["file"] = file;
            out["bytes"] = bytes ? json(*bytes) : json(nullptr);
            if (!bytes && driver) driver->fail(error);
        }
        if (driver) driver->writeLine(out);
    }
    void onQrcodeScanned() override {
        if (driver) driver->writeLine({{"wechat", "onQrcodeScanned"}});
    }
    void onAuthFinish(std::int32_t errCode, const std::optional<std::string>& authCode) override {
        if (driver) driver->writeLine({{"wechat", "onAuthFinish"}, {"errCode", errCode}, {"code", textOrNull(authCode)}});
    }
};

// The client is null until the first line that starts a login. It is then kept, also after a stop,
// and used again for later logins.
struct QrLogin {
    std::shared_ptr<wechat::WechatAuthSDK> client;
    std::shared_ptr<QrLoginPrinter> printer = std::make_shared<QrLoginPrinter>();
};

QrLogin& qrLogin() {
    static auto* login = new QrLogin();  // lives as long as the process
    return *login;
}

bool runSelfCheck(HeadlessDriver& d) {
    HeadlessDriver* driver = &d;
    // The callback runs once for each step reported, possibly from the main loop, so it holds the
    // driver by pointer and nothing from this function's own variables.
    wechat::WXApi::checkUniversalLinkReady([driver](int step, const wechat::WXCheckULStepResult& result) {
        driver->writeLine({{"wechat", "selfCheck"},
                           {"step", step},
                           {"success", result.success()},
                           {"errorInfo", result.errorInfo()},
                           {"suggestion", result.suggestion()}});
    });
    platform::MainLoop::shared().runUntilIdle();
    return true;
}

bool runSendResp(HeadlessDriver& d, const json& line) {
    const std::string cls = textOf(line, "class", "GetMessageFromWXResp");
    std::shared_ptr<wechat::BaseResp> resp;
    if (cls == "GetMessageFromWXResp") {
        auto r = std::make_shared<wechat::GetMessageFromWXResp>();
        // Only a line with "text" sets the text and the flag that marks the response as a text
        // one. The other class takes no text, and the key is ignored there.
        if (line.contains("text")) {
            r->setText(textOf(line, "text"));
            r->setBText(true);
        }
        resp = r;
    } else if (cls == "ShowMessageFromWXResp") {
        resp = std::make_shared<wechat::ShowMessageFromWXResp>();
    } else {
        d.fail(R"("sendResp" takes "class": "GetMessageFromWXResp" or "ShowMessageFromWXResp")");
        return false;
    }
    if (auto code = line.find("errCode"); code != line.end()) {
        // A code past 32 bits is refused, never cut short into another one.
        auto value = code->is_number_integer() ? PGPluginParamHelper::toInt64(*code) : std::nullopt;
        // The value is first read as 64 bits so that the range can be tested: 2147483648 fits
        // there but not in 32 bits and is refused. A fraction or a text never gets that far and is
        // refused as well. Without the key the response keeps the code it was created with.
        if (!value || !std::in_range<std::int32_t>(*value)) {
            d.fail(R"("errCode" is a whole number from -2147483648 to 2147483647)");
            return false;
        }
        resp->setErrCode(static_cast<std::int32_t>(*value));
    }
    wechat::WXApi::sendResp(resp, [&d, cls](bool ok) {
        d.writeLine({{"wechat", "sendResp"}, {"class", cls}, {"result", ok}});
    });
    platform::MainLoop::shared().runUntilIdle();
    return true;
}

bool runQrLogin(HeadlessDriver& d, const json& line) {
    auto& login = qrLogin();
    login.printer->driver = &d;
    if (PGPluginParamHelper::getBoolFromDict(line, "stop").value_or(false)) {
        // The null test comes first: a stop before any login has no client to ask, and prints
        // false without creating one.
        const bool stopped = login.client && login.client->StopAuth();
        d.writeLine({{"wechat", "qrLogin"}, {"stop", true}, {"result", stopped}});
        return true;
    }
    if (!login.client) {
        // Made once, with the printer as its delegate. Later logins change the printer's fields
        // and not the delegate.
        login.client = wechat::WechatAuthSDK::init();
        login.client->setDelegate(login.printer);
    }
    // Must be set before Auth, since the printer reads it when the QR code arrives. A line without
    // "file" also clears the path left by an earlier login, so its image is not written over.
    login.printer->file = textOf(line, "file");
    const bool sent = login.client->Auth(textOf(line, "appId"), textOf(line, "nonceStr"), textOf(line, "timeStamp"),
                                         textOf(line, "scope", "snsapi_login"), textOf(line, "signature"),
                                         textOf(line, "schemeData"));
    // Printed before the main loop runs, so the events the loop delivers come after the line that
    // tells whether the login started.
    d.writeLine({{"wechat", "qrLogin"}, {"result", sent}});
    platform::MainLoop::shared().runUntilIdle();
    return true;
}

}  // namespace wechatentry_detail
}  // namespace

std::optional<bool> runWeChatEntryLine(HeadlessDriver& d, json& line) {
    using namespace wechatentry_detail;
    // Compared as JSON, so an action that is not text equals none of the names and ends as
    // nullopt.
    const json& action = line["wechat"];
    if (action == "selfCheck") return runSelfCheck(d);
    if (action == "sendResp") return runSendResp(d, line);
    if (action == "openApp") {
        d.writeLine({{"wechat", "openApp"}, {"result", wechat::WXApi::openWXApp()}});
        platform::MainLoop::shared().runUntilIdle();
        return true;
    }
    if (action == "qrLogin") return runQrLogin(d, line);
    return std::nullopt;
}
