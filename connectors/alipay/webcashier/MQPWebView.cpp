/*
 * Makes the cashier's web views and reports the request a view shows. A creation hook shared by
 * the whole process sees each view made by the factory before the caller does.
 */
#include "connectors/alipay/webcashier/MQPWebView.hpp"

#include "platform/MainLoop.hpp"

namespace alipay {

namespace {
// The function-local static is built on first use, so the hook can be read before anyone has set
// one; it is then empty and skipped.
std::function<void(MQPWebView&)>& creationHook() {
    static std::function<void(MQPWebView&)> hook;
    return hook;
}
}  // namespace

std::shared_ptr<MQPWebView> MQPWebView::initWithFrame(platform::CGRect frame) {
    auto view = std::make_shared<MQPWebView>(frame);
    if (const auto& hook = creationHook()) hook(*view);
    return view;
}

void MQPWebView::setCreationHook(std::function<void(MQPWebView&)> hook) {
    QV_ASSERT_MAIN_THREAD();
    creationHook() = std::move(hook);
}

std::optional<platform::WKURLRequest> MQPWebView::currentRequest() const {
    auto request = platform::WKWebView::currentRequest();
    if (request.url.empty()) return std::nullopt;
    return request;
}

}  // namespace alipay
