#include "connectors/alipay/webcashier/MQPWebView.hpp"

namespace alipay {

std::shared_ptr<MQPWebView> MQPWebView::initWithFrame(platform::CGRect frame) {
    return std::make_shared<MQPWebView>(frame);
}

std::optional<platform::WKURLRequest> MQPWebView::currentRequest() const {
    auto request = platform::WKWebView::currentRequest();
    if (request.url.empty()) return std::nullopt;
    return request;
}

}  // namespace alipay
