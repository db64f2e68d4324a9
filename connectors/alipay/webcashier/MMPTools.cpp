/*
 * Turns loosely formed input into checked values: a text that can't be read mostly comes back as
 * nullopt or nullptr instead of raising an error. The string forms of the JSON and MD5 tools
 * convert to or from bytes and go through the byte forms, so both share one set of rules. Colour
 * text is cut into pairs that floatWithHexStr reads one by one. The window lookup starts at the
 * connector's services and falls back to the application, and the search for the top screen builds
 * on it. Nothing is kept between calls.
 */
#include "connectors/alipay/webcashier/MMPTools.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

#include "APSecSecuritySDK/Sources/common/ASSJsonWrapper.hpp"
#include "connectors/alipay/ConnectorServices.hpp"
#include "connectors/alipay/OrderText.hpp"
#include "platform/AsciiText.hpp"
#include "platform/Bundle.hpp"
#include "platform/Crypto.hpp"
#include "platform/Numbers.hpp"
#include "platform/UIApplication.hpp"
#include "platform/UITabBarController.hpp"
#include "platform/Utf8.hpp"

namespace alipay {

namespace {

// Answers -1 for a character that is no hexadecimal digit; floatWithHexStr uses that both to test
// a prefix and to stop reading.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

platform::CGRect MMPTools::screenRect() {
    const platform::CGRect b = platform::UIScreen::mainScreen().bounds();
    const double w = b.size.width, h = b.size.height;
    if (w <= h) return platform::CGRectMake(0, 0, w, h);
    // The sides swap here and the new height loses its fraction: 812.5 x 375 becomes 375 x 812.
    // Bounds that are already upright keep their fractions.
    return platform::CGRectMake(0, 0, h, std::trunc(w));
}

std::shared_ptr<platform::UIWindow> MMPTools::keyWindow() {
    // A target window wins outright; its size and visibility are not looked at.
    if (auto target = ConnectorServices::current()->targetWindow()) return target;
    auto& app = platform::UIApplication::shared();
    const auto windows = app.windows();
    if (!windows.empty()) {
        const auto& first = windows.front();
        const platform::CGRect screen = platform::UIScreen::mainScreen().bounds();
        // Both sides must match exactly, so a hidden or smaller first window falls through to the
        // key window.
        if (!first->hidden && first->frame.size.width == screen.size.width &&
            first->frame.size.height == screen.size.height)
            return first;
    }
    return app.keyWindow();
}

std::optional<MMPColor> MMPTools::colorWithHexStr(const std::string& text) {
    if (platform::utf16Length(text) != 7) return std::nullopt;
    // Characters 2 to 7; when the first is not ASCII, the rest is what
    // follows its bytes.
    std::size_t firstEnd = 1;
    while (firstEnd < text.size() && (static_cast<unsigned char>(text[firstEnd]) & 0xC0) == 0x80) ++firstEnd;
    // For "#FF8000" the rest is "ff8000", which gives 255/255, 128/255 and 0/255 with alpha 1.
    const std::string rest = platform::asciiLower(text.substr(firstEnd));
    // The length was counted in UTF-16 units but is cut here in bytes, so a position past the end
    // yields an empty piece, which reads as 0, where substr would throw.
    auto piece = [&](std::size_t at) { return at < rest.size() ? rest.substr(at, 2) : std::string(); };
    return MMPColor{floatWithHexStr(piece(0)), floatWithHexStr(piece(2)), floatWithHexStr(piece(4)), 1.0};
}

double MMPTools::floatWithHexStr(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    // A "0x" is skipped only when a digit follows it; otherwise its "0" is read as the number and
    // the "x" ends it.
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') && i + 2 < text.size() &&
        hexDigit(text[i + 2]) >= 0)
        i += 2;
    std::uint64_t value = 0;
    // Clamping after each digit keeps value below 2^32, so the next multiplication by 16 can't
    // overflow 64 bits however long the text is.
    for (; i < text.size() && hexDigit(text[i]) >= 0; ++i)
        value = std::min<std::uint64_t>(value * 16 + static_cast<std::uint64_t>(hexDigit(text[i])), UINT32_MAX);
    return static_cast<double>(value) / 255.0;
}

std::shared_ptr<platform::UIImage> MMPTools::imageWithColor(const MMPColor& color, platform::CGSize size) {
    // NaN becomes 0 first because clamp would let it through and lround has no defined result for
    // it.
    auto channel = [](double v) {
        return static_cast<std::uint32_t>(std::lround(std::clamp(std::isnan(v) ? 0.0 : v, 0.0, 1.0) * 255));
    };
    // Packs the bytes as red, green, blue, alpha from the top: (1, 0.5, 0, 1) gives 0xFF8000FF,
    // since 127.5 rounds to 128.
    const std::uint32_t rgba = channel(color.red) << 24 | channel(color.green) << 16 | channel(color.blue) << 8 |
                               channel(color.alpha);
    return platform::UIImage::imageWithColor(rgba, size);
}

std::optional<nlohmann::json> MMPTools::dictFromData(const Bytes& data) {
    return apsec::ASSJsonWrapper::convertoDictionaryWithJsonData(data);
}

std::optional<MMPTools::Bytes> MMPTools::dataFromDict(const nlohmann::json& dict) {
    if (!dict.is_object()) return std::nullopt;
    return apsec::ASSJsonWrapper::convertToJsonDataWithDictionary(dict);
}

std::optional<std::string> MMPTools::strFromDict(const nlohmann::json& dict) {
    auto data = dataFromDict(dict);
    if (!data) return std::nullopt;
    return std::string(data->begin(), data->end());
}

std::optional<nlohmann::json> MMPTools::dictFromStr(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return dictFromData(Bytes(text.begin(), text.end()));
}

std::string MMPTools::urlEncode(const std::string& text) { return platform::percentEscape(text, "-._~"); }

std::optional<std::string> MMPTools::urlDecode(const std::string& text) {
    std::string spaced;
    spaced.reserve(text.size());
    for (char c : text) {
        // The plus is replaced before decoding, so a plus written as "%2B" still comes out as a
        // plus.
        if (c == '+') spaced += "%20";
        else spaced += c;
    }
    return platform::percentDecodeUTF8(spaced);
}

std::optional<platform::URLParts> MMPTools::webURLParts(const std::string& text) {
    // Bytes from 0x80 up pass, so non-ASCII text isn't refused here.
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7f) return std::nullopt;
    return platform::parseURLPartsAsWritten(text);
}

// Components compare as numbers and the shorter version is filled up with "0": "1.10" is above
// "1.9", and "1.2" equals "1.2.0".
int MMPTools::compareVersion(const std::string& a, const std::string& b) {
    auto left = ordertext::splitAll(a, "."), right = ordertext::splitAll(b, ".");
    const std::size_t n = std::max(left.size(), right.size());
    left.resize(n, "0");
    right.resize(n, "0");
    for (std::size_t i = 0; i < n; ++i) {
        const long long x = platform::leadingInteger(left[i]), y = platform::leadingInteger(right[i]);
        if (x != y) return x > y ? 1 : -1;
    }
    return 0;
}

std::optional<std::string> MMPTools::MD5StringFromData(const Bytes& data) {
    if (data.empty()) return std::nullopt;
    return platform::crypto::hexLower(platform::crypto::md5(data.data(), data.size()));
}

std::optional<std::string> MMPTools::MD5StringFromData(const std::string& data) {
    return MD5StringFromData(Bytes(data.begin(), data.end()));
}

std::string MMPTools::sha256Value(const std::string& text) {
    return platform::crypto::hexLower(platform::crypto::sha256(text));
}

std::string MMPTools::appName() { return platform::Bundle::mainBundle().bundleIdentifier().value_or(""); }

std::shared_ptr<platform::UIImage> UIImageAPEX::apex_imageFromBundleWithName(const std::string& name) {
    // An absolute path, a ".." anywhere in the name or an embedded NUL is refused before the name
    // is joined to the bundle's path. This also refuses a harmless name such as "a..b".
    if (name.empty() || name.find('\0') != std::string::npos || name.front() == '/' ||
        name.find("..") != std::string::npos)
        return nullptr;
    return platform::UIImage::imageNamed("AlipaySDK.bundle/" + name);
}

std::shared_ptr<platform::UIWindow> UIViewControllerAPEX::apCurrentWindow() { return MMPTools::keyWindow(); }

std::shared_ptr<platform::UIViewController> UIViewControllerAPEX::apCurrentTopViewController() {
    auto window = apCurrentWindow();
    if (!window) return nullptr;
    std::shared_ptr<platform::UIViewController> start = window->rootViewController();
    // Only the root is exchanged for its selected tab, and this happens before the walk through
    // presented controllers starts.
    if (auto tabs = std::dynamic_pointer_cast<platform::UITabBarController>(start)) start = tabs->selectedViewController();
    return platform::innermostPresented(start);
}

}  // namespace alipay
