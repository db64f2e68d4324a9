/*
 * Holds the checks and printing steps that script lines share. The small readers turn a key or
 * value into a typed one, or leave it out when the type is wrong. runLineNavigation and
 * printPeerLine also run the main loop, each at the point its output depends on: before the
 * decision is read, and after the line is printed.
 */
#include "app/DriverLineSupport.hpp"

#include <utility>

#include "host/HeadlessDriver.hpp"
#include "host/PGPluginParamHelper.hpp"
#include "platform/MainLoop.hpp"
#include "platform/WebView.hpp"

using nlohmann::json;

namespace {

const char* navigationDecisionName(platform::WKWebView::Navigation::Decision d) {
    switch (d) {
    case platform::WKWebView::Navigation::Decision::Allowed: return "allowed";
    case platform::WKWebView::Navigation::Decision::Cancelled: return "cancelled";
    default: return "pending";
    }
}

}  // namespace

void readLineFlag(const json& line, const char* key, bool& field) {
    auto it = line.find(key);
    if (it != line.end() && it->is_boolean()) field = it->get<bool>();
}

bool peerLineFlagsAreBooleans(HeadlessDriver& driver, const json& line) {
    for (const char* key : {"installed", "universalLinks", "urlParams", "refuse", "answers", "cancelUnanswered"}) {
        auto it = line.find(key);
        if (it == line.end() || it->is_boolean()) continue;
        driver.fail(std::string("a peer line's \"") + key + "\" must be true or false, not " + it->dump());
        return false;
    }
    return true;
}

std::optional<std::int32_t> lineInt32(const json& value) {
    // Strings and floats such as 3.0 stop at is_number_integer. The range test then drops what the
    // cast could not keep: 2147483647 passes, 2147483648 gives nothing.
    auto n = value.is_number_integer() ? PGPluginParamHelper::toInt64(value) : std::nullopt;
    if (!n || !std::in_range<std::int32_t>(*n)) return std::nullopt;
    return static_cast<std::int32_t>(*n);
}

json textOrNull(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

bool runLineNavigation(HeadlessDriver& d, const json& line, platform::WKWebView& web, json& out) {
    const auto navigate = line.find("navigate");
    if (navigate == line.end() || !navigate->is_string()) {
        d.fail("\"navigate\" needs a URL string");
        return false;
    }
    const std::string url = *navigate;
    // The count before the call is the index this navigation's record will have: with 3 so far, it
    // is entry 3, even if more follow while the loop runs.
    const std::size_t before = web.navigations().size();
    web.navigate(url);
    platform::MainLoop::shared().runUntilIdle();
    // Fetched again once the loop is idle, so that a decision made in queued work is seen. If no
    // entry was added, the answer is "pending".
    const auto navigations = web.navigations();
    out["navigate"] = url;
    out["decision"] = before < navigations.size() ? navigationDecisionName(navigations[before].decision) : "pending";
    return true;
}

void printPeerLine(HeadlessDriver& driver, const nlohmann::json& line, nlohmann::json printed,
                   const std::function<std::size_t()>& cancel) {
    bool cancelling = false;
    readLineFlag(line, "cancelUnanswered", cancelling);
    // cancel has to run before the write, because its count is part of the printed object.
    if (cancelling) printed["cancelled"] = cancel();
    driver.writeLine(printed);
    if (cancelling) platform::MainLoop::shared().runUntilIdle();
}
