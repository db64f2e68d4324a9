// The menu, the waiting view and the image preview.
#include "host/PGNativeImageSliderView.hpp"
#include "host/PGPluginParamHelper.hpp"
#include "host/PTPathUtil.hpp"
#include "host/QVFANavMenuStore.hpp"
#include "host/SLVCore.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "host/SLVCoreAppWindow.hpp"
#include "host/SLVStrings.hpp"
#include "host/SLVUIWaitingView.hpp"
#include "platform/MainLoop.hpp"
#include "platform/NotificationCenter.hpp"
#include "platform/UIApplication.hpp"
#include "plugins/nativeui/PGNativeUI.hpp"
#include "plugins/nativeui/PGNativeUIElementDelegate.hpp"

namespace P = PGPluginParamHelper;
using nlohmann::json;

namespace {

constexpr const char* kCloseWaitingNotification = "PGUICloseWaitingNotificationKey";
constexpr const char* kCheckedMenuIcon = "SylvaneApi.bundle/selected_barbutton";
constexpr const char* kMenuClickCallbackKey = "__plus__onclickCallbackId";
// The answer of every way a waiting view closes.
constexpr int kWaitingClosed = 0;
// Why a waiting view call that shows nothing is let go.
constexpr const char* kWaitingNotShown = "no waiting view shown";

}  // namespace

// The plugin keeps one delegate, made on first use, and hands it to each waiting view, preview and
// date or time picker it shows. The delegate refers back through a weak pointer, so the two do not
// keep each other alive.
std::shared_ptr<PGNativeUI::ElementDelegate> PGNativeUI::elementDelegate() {
    if (!elementDelegate_) elementDelegate_ = std::make_shared<ElementDelegate>(weakSelf<PGNativeUI>());
    return elementDelegate_;
}

// ---- menu

void PGNativeUI::showMenu(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    auto* window = applicationWindow();
    if (!window) return;
    // List layout: [0] the menu's style, [1] the item styles, [2] the id answered when an item is
    // chosen. The id for clicks travels inside the style object instead. A missing part falls back
    // to an empty value, so an incomplete call still shows a menu.
    const json list = P::listArgument(m.arguments);
    const json style = P::getObject(list, 0).value_or(json::object());
    const json itemStyles = P::getArray(list, 1).value_or(json::array());
    const std::string selectionCb = P::getString(list, 2).value_or("");
    const std::string clickCb = P::getStringFromDict(style, kMenuClickCallbackKey).value_or("");

    auto frame = callingFrame();
    const std::string base = frame ? frame->baseURL : "";
    auto store = std::make_shared<QVFANavMenuStore>();
    store->title = P::getStringFromDict(style, g_slv_string_title).value_or("");
    store->badge = P::getBoolFromDict(style, "badge").value_or(false);
    for (const auto& itemStyle : itemStyles) {
        // Entries that are not objects add nothing to the store: an object, a number and another
        // object give two items.
        if (!itemStyle.is_object()) continue;
        QVFANavMenuItem item;
        item.title = P::getStringFromDict(itemStyle, g_slv_string_title).value_or("");
        const std::string icon = P::getStringFromDict(itemStyle, g_slv_string_icon).value_or("");
        // The icon path is resolved against the base URL of the calling frame, or against an empty
        // base when there is no frame.
        if (!icon.empty()) item.iconPath = PTPathUtil::h5Path2SysPath(icon, base, callingContext());
        item.checked = P::getBoolFromDict(itemStyle, "checked").value_or(false);
        // The stock check mark only fills a gap. A checked item with a usable icon of its own
        // keeps that icon, and the checked flag is set either way.
        if (item.checked && item.iconPath.empty()) item.iconPath = kCheckedMenuIcon;
        store->items.push_back(std::move(item));
    }

    // Both streams are settled before the menu shows, so its handlers find them ready. An absent
    // id drops its stream; otherwise a callback left from an earlier menu would receive this
    // menu's events.
    for (auto [stream, cb] : {std::pair{&menuClick_, &clickCb}, std::pair{&menuChoice_, &selectionCb}}) {
        if (cb->empty()) stream->drop();
        else stream->open(frameID(), *cb);
    }
    const auto weak = weakSelf<PGNativeUI>();
    // The handlers capture the plugin weakly because the window may keep them longer than the
    // plugin lives. They do nothing once it is gone.
    window->showMenu(
        store,
        [weak] {
            if (auto self = weak.lock()) self->menuClick_.send(json::object());
        },
        [weak](long long index) {
            if (auto self = weak.lock()) self->menuChoice_.send(json{{g_slv_string_index, index}});
        },
        [] {});
}

void PGNativeUI::hideMenu(const PGMethod&) {
    QV_ASSERT_MAIN_THREAD();
    auto* window = applicationWindow();
    if (!window) return;
    window->dismissMenu();
    window->setShowMenuStore(nullptr);
    // The menu can no longer answer.
    menuClick_.drop();
    menuChoice_.drop();
}

// ---- waiting view

void PGNativeUI::startObservingCloseWaiting() {
    // One observer per plugin: a second call changes nothing. closePickersAndWaiting sets the id
    // back to 0, after which observing can start again.
    if (closeWaitingObserver_) return;
    const auto weak = weakSelf<PGNativeUI>();
    closeWaitingObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        kCloseWaitingNotification, nullptr, [weak](const platform::Notification&) {
            if (auto self = weak.lock()) self->closeWaitingView(true);
        });
}

void PGNativeUI::WaitingView(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    const std::string uuid = P::getString(m.arguments, 0).value_or("");
    const json list = P::listArgument(m.arguments);
    const std::string title = P::getString(list, 0).value_or("");
    const json options = P::getObject(list, 1).value_or(json::object());
    const std::string callbackId = P::getString(list, 2).value_or("");

    // One waiting view at a time, and only over a window: a call that shows
    // none is let go, as its view will never close.
    auto parent = m_pWaitingView || !applicationWindow() ? nullptr : keyOrApplicationView();
    if (!parent) {
        if (!callbackId.empty()) SLVCore::Instance().forgetCallback(frameID(), callbackId, kWaitingNotShown);
        return;
    }
    auto waiting = SLVUIWaitingView::initWithView(parent);
    // The view is set up completely before it is shown. The callback id must be on it by then, as
    // closeWaitingView reads the id back from the view and keeps no copy elsewhere.
    waiting->delegate = elementDelegate();
    waiting->setJSFrameContext(callingFrame());
    waiting->setAppContext(callingContext());
    waiting->setWaitingOptions(options);
    waiting->setDetailsLabelText(title);
    waiting->setUUID(uuid);
    waiting->setCallBackID(callbackId);
    // Stored before show, because hudWasHidden compares against this pointer and ignores a view
    // that is not the current one.
    m_pWaitingView = waiting;
    parent->addSubview(waiting);
    waiting->show(true);
}

void PGNativeUI::WaitingView_setTitle(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    if (!m_pWaitingView) return;
    // A call without a string title leaves the present text alone instead of blanking it.
    if (auto title = P::getString(P::listArgument(m.arguments), 0)) m_pWaitingView->setDetailsLabelText(*title);
}

void PGNativeUI::WaitingView_close(const PGMethod&) {
    QV_ASSERT_MAIN_THREAD();
    closeWaitingView(true);
}

// Does not touch the view itself. The post reaches the observer set by startObservingCloseWaiting,
// which closes the view with an answer, so nothing closes by this route unless that observer is
// registered.
void PGNativeUI::closeWaiting(const PGMethod&) {
    QV_ASSERT_MAIN_THREAD();
    platform::NotificationCenter::defaultCenter().post(kCloseWaitingNotification);
}

void PGNativeUI::hudWasHidden(SLVUIWaitingView* view) {
    QV_ASSERT_MAIN_THREAD();
    // A view that was already closed or replaced no longer matches and is ignored. The null check
    // matters too: without it a null view would equal an empty m_pWaitingView.
    if (view && view == m_pWaitingView.get()) closeWaitingView(true);
}

// Every way the waiting view closes goes through here, so it answers at
// most once: the view is dropped before anything else can close it.
void PGNativeUI::closeWaitingView(bool answer) {
    // The local pointer keeps the view alive for the rest of the method, while a nested call finds
    // the member empty and returns.
    auto waiting = std::move(m_pWaitingView);
    m_pWaitingView.reset();
    if (!waiting) return;
    const std::string callbackId = waiting->callBackID();
    // Detached before the removal, so that a hide report caused by the removal does not come back
    // to the plugin.
    waiting->delegate.reset();
    waiting->removeFromSuperview();
    if (callbackId.empty()) return;
    // With answer set the page receives 0. Without it, as when closePickersAndWaiting runs, the
    // callback is let go and the page hears nothing.
    if (answer) toSucessCallback(callbackId, kWaitingClosed);
    else SLVCore::Instance().forgetCallback(frameID(), callbackId);
}

void PGNativeUI::onNeedLayout() {
    QV_ASSERT_MAIN_THREAD();
    auto* window = applicationWindow();
    if (!m_pWaitingView || !window) return;
    const platform::CGRect bounds = window->view()->frame;
    // The waiting view does not follow the window by itself here: its frame is set to that of the
    // window's view, then its contents are laid out for the same rectangle.
    m_pWaitingView->frame = bounds;
    m_pWaitingView->autoLayout(bounds);
}

// ---- image preview

void PGNativeUI::previewImage(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    // Over the application window; once the page's frame is gone, over the key window.
    auto* window = applicationWindow();
    auto parent = window ? window->view() : keyOrApplicationView();
    if (!parent) return;
    const json list = P::listArgument(m.arguments);
    json images = json::array();
    // The first list entry may be one string or an array. "a.png" becomes one image with src
    // "a.png", an array gives one image per element, and anything else leaves the list empty.
    if (auto one = P::getString(list, 0)) images.push_back({{"src", *one}});
    else if (auto many = P::getArray(list, 0))
        for (const auto& src : *many) images.push_back({{"src", src}});
    const json options = P::getObject(list, 1).value_or(json::object());
    const std::string longPressCb = P::getString(list, 2).value_or("");

    long long current = 0;
    // A missing or unconvertible index starts the preview at image 0.
    if (auto n = P::getNumberFromDict(options, "current")) current = P::toInt64(*n).value_or(0);
    const bool loop = P::getBoolFromDict(options, "loop").value_or(false);
    const auto indicatorText = P::getStringFromDict(options, "indicator");
    // "number" gives 2, "none" gives 0, and any other text or no text gives 1.
    const long long indicator = indicatorText == "number" ? 2 : indicatorText == "none" ? 0 : 1;
    const auto background = P::getStringFromDict(options, "background");

    auto frame = callingFrame();
    auto slider = PGNativeImageSliderView::initWithOptions({{"loop", loop},
                                                            {"fullscreen", true},
                                                            {g_slv_string_baseURL, frame ? frame->baseURL : ""},
                                                            {"images", images},
                                                            {"current", current},
                                                            {"indicator", indicator}});
    // One preview at a time: a new one takes the place of the open one,
    // whose long-press callback goes with it.
    if (auto open = imageSliderView.lock()) open->exitBroswerMode();
    // Must come before the stream is opened and the new slider stored, since it drops the one and
    // clears the other. It runs whether or not the old slider has reported its exit.
    previewDidExit();
    // Long presses report to the preview that is open, on its own callback.
    if (!m.htmlID.empty() && !longPressCb.empty()) m_previewLongPress.open(frameID(), longPressCb);
    // Held weakly: the plugin can reach the preview while it exists but does not keep it alive.
    imageSliderView = slider;
    slider->delegate = elementDelegate();
    slider->setContext(callingContext());
    slider->setBelongTo(2);
    slider->setSliderBackgroundColor(background.value_or("#000000"));
    slider->setPreviewMode(true);
    slider->setZoomEnabled(true);
    slider->frame = parent->frame;
    parent->addSubview(slider);
}

void PGNativeUI::closePreviewImage(const PGMethod&) {
    QV_ASSERT_MAIN_THREAD();
    // Only asks the slider to leave. The stream and the pointer are cleared in previewDidExit when
    // the slider reports its exit through the delegate.
    if (auto slider = imageSliderView.lock()) slider->exitBroswerMode();
}

void PGNativeUI::previewLongPress(PGNativeImageSliderView& slider, long long index, const std::string& url,
                                  const std::string& path) {
    // Passes on presses from the current preview only, so a replaced slider cannot answer on its
    // successor's callback.
    if (imageSliderView.lock().get() != &slider) return;
    longPressForIndex(index, url, path);
}

void PGNativeUI::longPressForIndex(long long index, const std::string& url, const std::string& path) {
    QV_ASSERT_MAIN_THREAD();
    if (!imageSliderView.lock()) return;
    m_previewLongPress.send(json{{"index", index}, {"url", url}, {"path", path}});
}

void PGNativeUI::previewDidExit(PGNativeImageSliderView& slider) {
    // A late exit report from a replaced slider must not clear the state of the preview that took
    // its place.
    if (imageSliderView.lock().get() != &slider) return;
    previewDidExit();
}

// A closed preview keeps no callback.
void PGNativeUI::previewDidExit() {
    m_previewLongPress.drop();
    imageSliderView.reset();
}

// Lets go of the long-press callback only; imageSliderView still points to a preview that is open.
void PGNativeUI::clearPreviews() { m_previewLongPress.drop(); }
