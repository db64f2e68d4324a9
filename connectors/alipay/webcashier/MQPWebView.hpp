#pragma once
// The web cashier's web view: the platform web view with an evaluation whose
// completion is optional and the request it shows, when it has one. Main
// thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/WebView.hpp"

namespace alipay {

class MQPWebView : public platform::WKWebView {
public:
    explicit MQPWebView(platform::CGRect frame) : platform::WKWebView(frame) {}
    static std::shared_ptr<MQPWebView> initWithFrame(platform::CGRect frame);

    // Test handle: runs on every web view `initWithFrame` makes, before it is
    // used (to give it a script responder); empty to stop.
    static void setCreationHook(std::function<void(MQPWebView&)> hook);

    // Evaluation with an optional completion (the value and whether it
    // failed), as the engine gives it.
    using platform::WebEngine::evaluateJavaScript;

    // The request shown or loading; nullopt before the first load.
    std::optional<platform::WKURLRequest> currentRequest() const;
};

}  // namespace alipay
