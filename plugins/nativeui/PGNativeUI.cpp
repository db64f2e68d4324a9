#include "plugins/nativeui/PGNativeUI.hpp"

#include "host/QVCoreAlertManager.hpp"
#include "host/SLVCore.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "host/SLVCoreAppWindow.hpp"
#include "platform/MainLoop.hpp"
#include "platform/UIApplication.hpp"

void PGNativeUI::registerClass() {
    PGMethodTable<PGNativeUI> t;
    // Callback ids sit inside the arguments: each method opens its own.
    constexpr auto own = PGAnswer::Nothing;
    t.def("alert", &PGNativeUI::alert, own)
        .def("confirm", &PGNativeUI::confirm, own)
        .def("prompt", &PGNativeUI::prompt, own)
        .def("actionSheet", &PGNativeUI::actionSheet, own)
        .def("_NativeObj_close", &PGNativeUI::_NativeObj_close, own)
        .def("pickDate", &PGNativeUI::pickDate, own)
        .def("pickTime", &PGNativeUI::pickTime, own)
        .def("showPicker", &PGNativeUI::showPicker, own)
        .def("updatePicker", &PGNativeUI::updatePicker, own)
        .def("toast", &PGNativeUI::toast, own)
        .def("closeToast", &PGNativeUI::closeToast, own)
        .def("showMenu", &PGNativeUI::showMenu, own)
        .def("hideMenu", &PGNativeUI::hideMenu, own)
        .def("WaitingView", &PGNativeUI::WaitingView, own)
        .def("WaitingView_setTitle", &PGNativeUI::WaitingView_setTitle, own)
        .def("WaitingView_close", &PGNativeUI::WaitingView_close, own)
        .def("closeWaiting", &PGNativeUI::closeWaiting, own)
        .def("previewImage", &PGNativeUI::previewImage, own)
        .def("closePreviewImage", &PGNativeUI::closePreviewImage, own)
        .def("isTitlebarVisible", &PGNativeUI::isTitlebarVisible)
        .def("setTitlebarVisible", &PGNativeUI::setTitlebarVisible, own)
        .def("getTitlebarHeight", &PGNativeUI::getTitlebarHeight)
        .def("setUiStyle", &PGNativeUI::setUiStyle, own);
    host::registerPlugin<PGNativeUI>("PGNativeUI", std::move(t));
}

void PGNativeUI::initWithWebView(const std::shared_ptr<SLVCoreAppFrame>& frame,
                                 const std::shared_ptr<SLVCoreAppContext>& context) {
    PGPlugin::initWithWebView(frame, context);
    startObservingCloseWaiting();
}

// Destruction, in this order: pickers and the waiting view go without an
// answer, then every tracked dialog closes silently, then the previews.
PGNativeUI::~PGNativeUI() {
    closePickersAndWaiting();
    closeDialogsSilently();
    clearPreviews();
}

void PGNativeUI::onOwnFrameWillClose() {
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

void PGNativeUI::openAnswer(const std::string& callbackId, const char* method) {
    if (callbackId.empty()) return;
    SLVCore::Instance().openCallback(frameID(), callbackId, featureName().empty() ? "NativeUI" : featureName(),
                                     method);
}
