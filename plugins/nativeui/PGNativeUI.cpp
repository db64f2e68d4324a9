#include "plugins/nativeui/PGNativeUI.hpp"

#include "host/QVFANavMenuStore.hpp"

#include "host/PGPluginParamHelper.hpp"
#include "host/QVCoreAlertManager.hpp"
#include "host/SLVCore.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "host/SLVCoreAppWindow.hpp"
#include "platform/MainLoop.hpp"
#include "platform/UIApplication.hpp"

namespace {

// The callback id at `index` of the call's second argument, a list (where
// most native UI calls carry theirs).
PGPlugin::CallbackLocator listedCallback(std::size_t index, PGAnswer answer = PGAnswer::Callback) {
    return [index, answer](const PGMethod& m) -> std::vector<PGCallbackSlot> {
        auto id = PGPluginParamHelper::getString(PGPluginParamHelper::listArgument(m.arguments), index);
        if (!id) return {};
        return {PGCallbackSlot{*id, answer}};
    };
}

// The list picker: [1] cancel and [2] confirm answer the call once between
// them; [3] reports every change.
std::vector<PGCallbackSlot> listPickerCallbacks(const PGMethod& m) {
    std::vector<PGCallbackSlot> slots;
    for (std::size_t i : {1, 2, 3})
        if (auto id = PGPluginParamHelper::getString(m.arguments, i))
            slots.push_back({*id, i == 3 ? PGAnswer::Stream : PGAnswer::Callback});
    return slots;
}

}  // namespace

void PGNativeUI::registerClass() {
    PGMethodTable<PGNativeUI> t;
    // Callback ids sit inside the arguments: each method says where.
    constexpr auto none = PGAnswer::Nothing;
    t.def("alert", &PGNativeUI::alert)
        .opens(listedCallback(1))
        .def("confirm", &PGNativeUI::confirm)
        .opens(listedCallback(1))
        .def("prompt", &PGNativeUI::prompt)
        .opens(listedCallback(1))
        .def("actionSheet", &PGNativeUI::actionSheet)
        .opens(listedCallback(1))
        .def("_NativeObj_close", &PGNativeUI::_NativeObj_close, none)  // takes a dialog's id, no callback
        .def("pickDate", &PGNativeUI::pickDate)
        .opens(listedCallback(0))
        .def("pickTime", &PGNativeUI::pickTime)
        .opens(listedCallback(0))
        .def("showPicker", &PGNativeUI::showPicker)
        .opens(listPickerCallbacks)
        .def("updatePicker", &PGNativeUI::updatePicker, none)       // new data only, no callback
        .def("toast", &PGNativeUI::toast, none)                     // message and style, no callback
        .def("closeToast", &PGNativeUI::closeToast, none)           // no arguments
        .def("showMenu", &PGNativeUI::showMenu, PGAnswer::Stream)   // every chosen item
        .opens(listedCallback(2, PGAnswer::Stream))
        .def("hideMenu", &PGNativeUI::hideMenu, none)               // no arguments
        .def("WaitingView", &PGNativeUI::WaitingView)                // answered when the view closes
        .opens(listedCallback(2))
        .def("WaitingView_setTitle", &PGNativeUI::WaitingView_setTitle, none)  // a title, no callback
        .def("WaitingView_close", &PGNativeUI::WaitingView_close, none)        // no arguments
        .def("closeWaiting", &PGNativeUI::closeWaiting, none)                  // no arguments
        .def("previewImage", &PGNativeUI::previewImage, PGAnswer::Stream)       // every long press
        .opens(listedCallback(2, PGAnswer::Stream))
        .def("closePreviewImage", &PGNativeUI::closePreviewImage, none)  // no arguments
        .def("isTitlebarVisible", &PGNativeUI::isTitlebarVisible)
        .def("setTitlebarVisible", &PGNativeUI::setTitlebarVisible, none)  // a flag, no callback
        .def("getTitlebarHeight", &PGNativeUI::getTitlebarHeight)
        .def("setUiStyle", &PGNativeUI::setUiStyle, none);  // a style name, no callback
    host::registerPlugin<PGNativeUI>("PGNativeUI", std::move(t));
}

void PGNativeUI::initWithWebView(const std::shared_ptr<SLVCoreAppFrame>& frame,
                                 const std::shared_ptr<SLVCoreAppContext>& context) {
    PGPlugin::initWithWebView(frame, context);
    startObservingCloseWaiting();
}

// Destruction, in this order: pickers and the waiting view go without an
// answer, then every tracked dialog and every confirm and prompt closes
// silently (the alerts stay), then the previews.
PGNativeUI::~PGNativeUI() {
    const auto keptAlerts = alertsOnScreen();
    closePickersAndWaiting();
    closeDialogsSilently();
    closePresentedDialogsSilently(keptAlerts);
    clearPreviews();
}

void PGNativeUI::onOwnFrameWillClose() {
    // The menu this page set leaves with it (its streams go with the page's calls).
    if (auto* window = applicationWindow(); window && window->showMenuStore() &&
                                            window->showMenuStore()->pageFrameID == frameID()) {
        window->dismissMenu();
        window->setShowMenuStore(nullptr);
    }
    frameDropped_ = true;
    setAppContext(nullptr);
}

std::shared_ptr<SLVCoreAppFrame> PGNativeUI::callingFrame() const {
    return frameDropped_ ? nullptr : JSFrameContext();
}

std::shared_ptr<SLVCoreAppContext> PGNativeUI::callingContext() const {
    return frameDropped_ ? nullptr : appContext();
}

SLVCoreAppWindow* PGNativeUI::applicationWindow() const {
    auto ctx = callingContext();
    return ctx ? &ctx->appWindow() : nullptr;
}

std::shared_ptr<platform::UIView> PGNativeUI::keyOrApplicationView() const {
    if (auto key = platform::UIApplication::shared().keyWindow()) return key;
    if (auto* w = applicationWindow()) return w->view();
    return nullptr;
}

std::shared_ptr<platform::UIViewController> PGNativeUI::presentingController() const {
    return QVCoreAlertManager::innermostPresenter();
}

