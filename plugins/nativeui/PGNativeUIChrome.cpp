// The toast, the title bar and the interface style.
#include <algorithm>
#include <cmath>

#include "host/H5PUIToast.hpp"
#include "host/PGPluginParamHelper.hpp"
#include "host/PTDeviceOSInfo.hpp"
#include "host/PTMeasurement.hpp"
#include "host/PTPathUtil.hpp"
#include "host/SLVAppEnvironment.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "host/SLVCoreAppWindow.hpp"
#include "host/SLVStrings.hpp"
#include "platform/AsciiText.hpp"
#include "platform/MainLoop.hpp"
#include "platform/UIApplication.hpp"
#include "plugins/nativeui/PGNativeUI.hpp"

namespace PH = PGPluginParamHelper;
using nlohmann::json;

namespace {

// An icon length from a page: a measurement against a reference of 0, 0 when
// it does not read, and no larger than a screen could use.
double iconLength(const json& options, const char* key) {
    const json* v = PH::member(options, key);
    if (!v) return 0;
    const double length = PT_Parse_GetMeasurement(*v, 0);
    // The negated test also sends a NaN to 0; written as length < 0 it would let NaN through to
    // std::min, which would return it.
    if (!(length >= 0)) return 0;
    // An infinite or huge length is cut here: 25000 becomes 10000, while 24 stays 24.
    return std::min(length, 10000.0);
}


}  // namespace

// ---- toast

void PGNativeUI::toast(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    const json list = PH::listArgument(m.arguments);
    const std::string message = PH::getString(list, 0).value_or("");
    const json options = PH::getObject(list, 1).value_or(json::object());

    const bool rich = platform::asciiEqualsIgnoringCase(PH::getStringFromDict(options, g_slv_string_type).value_or(""), "richtext");
    // Old systems show the toast in a window of its own over the application window.
    std::shared_ptr<platform::UIView> superView;
    // Without an application window this leaves superView empty, and the next step falls back to
    // the key window as on newer systems.
    if (PTDeviceOSInfo::systemVersion() < PTSystemVersion8Later)
        if (auto* w = applicationWindow()) superView = w->view();
    if (!superView) superView = keyOrApplicationView();
    // With no view to attach to, the toast is dropped silently; the page has no callback waiting
    // for it.
    if (!superView) return;

    auto t = H5PUIToast::initWithSuperView(superView, rich);
    auto frame = callingFrame();
    // Set before the icon is read, because the icon path below is resolved against t->baseURL.
    // Once the page's frame has closed, the base is empty.
    t->baseURL = frame ? frame->baseURL : std::string();
    if (rich)
        if (const json* style = PH::member(options, "richTextStyle")) t->richTextStyle = *style;
    t->setJsContextWebviewId(m.htmlID);
    t->labelText = message;

    t->setImageSize(iconLength(options, "iconWidth"), iconLength(options, "iconHeight"));
    if (auto icon = PH::getStringFromDict(options, g_slv_string_icon)) {
        auto ctx = callingContext();
        const std::string path = PTPathUtil::h5Path2SysPath(*icon, t->baseURL, ctx);
        // An icon that does not resolve, or that the context may not read, is left out and the
        // toast still shows its text.
        if (!path.empty() && PTPathUtil::allowsReadPath(path, ctx)) t->setIconImage(path);
    }
    if (platform::asciiEqualsIgnoringCase(PH::getStringFromDict(options, g_slv_string_style).value_or(""), "inline")) t->layoutMode = 1;
    // Any other duration, or none, keeps the toast's own hide time.
    if (platform::asciiEqualsIgnoringCase(PH::getStringFromDict(options, g_slv_string_duration).value_or(""), g_slv_string_long))
        t->autoHideTime = H5PUIToast::kLongAutoHideTime;

    // The optional is compared directly, so a missing value matches nothing and the toast keeps
    // its default alignment. Unlike style and duration, these words must match in case.
    const auto align = PH::getStringFromDict(options, g_slv_string_align);
    if (align == std::string(g_slv_string_left)) t->alignment = H5PUIToastVerticalAlignmentLeft;
    if (align == std::string(g_slv_string_right)) t->alignment = H5PUIToastVerticalAlignmentRight;
    const auto vertical = PH::getStringFromDict(options, "verticalAlign");
    if (vertical == std::string(g_slv_string_top)) t->verticalAlignment = H5PUIToastVerticalAlignmentTop;
    if (vertical == std::string(g_slv_string_center)) t->verticalAlignment = H5PUIToastVerticalAlignmentCenter;

    if (auto css = PH::getStringFromDict(options, g_slv_string_background))
        if (auto color = colorWithCSS(*css)) t->setBkColor(CSSColor(*color));

    superView->addSubview(t);
    t->show(true);
    // Only a weak reference is kept, so closeToast does nothing once the toast has been released.
    // A later toast replaces this reference, and closeToast then reaches the newest one.
    curToast = t;
}

void PGNativeUI::closeToast(const PGMethod&) {
    QV_ASSERT_MAIN_THREAD();
    if (auto t = curToast.lock()) t->hide(false);
}

// ---- title bar

SyncResult PGNativeUI::isTitlebarVisible(const PGMethod&) {
    auto* w = applicationWindow();
    // A missing application window reads as a hidden title bar.
    return resultWithBool(w && !w->isBarHidden());
}

void PGNativeUI::setTitlebarVisible(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    const json list = PH::listArgument(m.arguments);
    // Without a boolean in entry 0 the bar is shown.
    if (auto* w = applicationWindow()) w->setBarVisble(PH::getBool(list, 0).value_or(true));
}

SyncResult PGNativeUI::getTitlebarHeight(const PGMethod&) {
    auto* w = applicationWindow();
    if (!w) return resultWithInt(0);
    const double height = w->getBarRect().size.height;
    // The fraction is dropped, so 44.5 answers 44. A height that is not finite answers 0, since
    // converting it to an integer would be undefined.
    return resultWithInt(std::isfinite(height) ? static_cast<long long>(height) : 0);
}

// ---- interface style

void PGNativeUI::setUiStyle(const PGMethod& m) {
    if (PTDeviceOSInfo::systemMajorVersion() < 13) return;
    auto style = PH::getString(m.arguments, 0);
    if (!style) return;
    // The task captures only the lower-cased style and not the plugin, so it still runs if the
    // plugin is destroyed first. The key window is looked up when the task runs, not when the page
    // called.
    platform::postToMain([style = platform::asciiLower(*style)] {
        // Any word other than the two below leaves 0, which clears an earlier override: "Dark"
        // arrives as "dark" and sets 2, while "auto" sets 0.
        long long value = 0;  // unspecified
        if (style == g_slv_string_dark) value = 2;
        if (style == g_slv_string_light) value = 1;
        auto window = platform::UIApplication::shared().keyWindow();
        if (!window) return;
        window->overrideUserInterfaceStyle = value;
        if (auto root = window->rootViewController()) root->setNeedsStatusBarAppearanceUpdate();
    });
}
