#pragma once
// The connector's box of stateless tools: the window to present on, colours
// from hexadecimal text, JSON and URL coding, digests, version comparison
// and the application's identity; beside it, images from the connector's
// resource bundle and the current window and top screen.
//
// The JSON, coding and digest tools may run on any thread; the window,
// screen and image tools are used on the main thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Controls.hpp"
#include "platform/URLText.hpp"
#include "platform/Views.hpp"

namespace alipay {

// A colour with components 0...1.
struct MMPColor {
    double red = 0, green = 0, blue = 0, alpha = 1;
    bool operator==(const MMPColor&) const = default;
};

class MMPTools {
public:
    using Bytes = std::vector<std::uint8_t>;

    // The main screen's bounds with the smaller side as width.
    static platform::CGRect screenRect();
    // The facade's target window; else the application's first window when
    // it is shown and has the main screen's size; else the key window.
    static std::shared_ptr<platform::UIWindow> keyWindow();

    // "#rrggbb" (exactly 7 characters; the first is not examined) → colour.
    static std::optional<MMPColor> colorWithHexStr(const std::string& text);
    // The hexadecimal number at the start of the text / 255 (0 when none).
    static double floatWithHexStr(const std::string& text);
    // An image of `size` (points) filled with the colour; nil for an empty size.
    static std::shared_ptr<platform::UIImage> imageWithColor(const MMPColor& color, platform::CGSize size);

    // JSON helpers; nullopt where the input does not give what they make.
    static std::optional<nlohmann::json> dictFromData(const Bytes& data);
    static std::optional<Bytes> dataFromDict(const nlohmann::json& dict);
    static std::optional<std::string> strFromDict(const nlohmann::json& dict);
    static std::optional<nlohmann::json> dictFromStr(const std::string& text);

    // Percent-escapes every byte but letters, digits and "-._~".
    static std::string urlEncode(const std::string& text);
    // "+" reads as a blank; nullopt when an escape is broken.
    static std::optional<std::string> urlDecode(const std::string& text);
    // The parts of a URL text a page asks for, as they are written (no case
    // folding, no decoding). Nullopt where the system would make no URL of
    // the text: no scheme, or blanks and control characters in it.
    static std::optional<platform::URLParts> webURLParts(const std::string& text);

    // -1, 0 or 1 comparing dotted versions component by component.
    static int compareVersion(const std::string& a, const std::string& b);

    // Lower-case hexadecimal digests; MD5 of empty data is nullopt.
    static std::optional<std::string> MD5StringFromData(const Bytes& data);
    static std::optional<std::string> MD5StringFromData(const std::string& data);
    static std::string sha256Value(const std::string& text);

    // The main bundle's identifier ("" when the bundle has none).
    static std::string appName();
};

// Images of the connector's resource bundle "AlipaySDK.bundle".
class UIImageAPEX {
public:
    // The bundle image "AlipaySDK.bundle/<name>" (found as UIImage::imageNamed
    // finds images); nil when missing, not an image, or when the name would
    // leave the bundle.
    static std::shared_ptr<platform::UIImage> apex_imageFromBundleWithName(const std::string& name);
};

class UIViewControllerAPEX {
public:
    // The window MMPTools::keyWindow answers.
    static std::shared_ptr<platform::UIWindow> apCurrentWindow();
    // The current window's root controller (a tab-bar controller's selected
    // tab in its place), then down its presented controllers to the top one;
    // nullptr without a window or root.
    static std::shared_ptr<platform::UIViewController> apCurrentTopViewController();
};

}  // namespace alipay
