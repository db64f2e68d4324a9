/*
 * Turns a page's host into a yes or no by posting a form from a tiny web view and reading the
 * status of the reply. A check stores the receiver, puts up the view, submits the form and starts
 * a timer; the reply or the timer, whichever comes first, takes the receiver out and calls it.
 * Receiver, view, timer and question number are state of one shared instance. They are settled
 * before the receiver runs, so it may start the next check from inside its own call.
 */
#include "connectors/alipay/webcashier/MQPWebViewCheck.hpp"

#include <algorithm>
#include <cctype>
#include <limits>

#include "connectors/alipay/BizContext.hpp"
#include "connectors/alipay/WXApiNSStringURLArgumentsAdditions.hpp"
#include "connectors/alipay/gateway/APConfig.hpp"
#include "connectors/alipay/tracking/MQPTrackManager.hpp"
#include "connectors/alipay/webcashier/APayLoadView.hpp"
#include "connectors/alipay/webcashier/MMPTools.hpp"
#include "connectors/alipay/webcashier/MQPWKJSBridge.hpp"
#include "platform/Device.hpp"
#include "platform/ServiceEndpoints.hpp"
#include "platform/URLText.hpp"

namespace alipay {

namespace {

constexpr const char* kTimeOutKey = "configWebCheckTimeOut";
// Far enough for any configuration, short of overflowing the clock.
constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max() / 4000;

// The host of a URL text as it stands ("" when it has none).
std::string hostOf(const std::string& url) {
    // A text that does not parse gives an empty host; the form is then still posted, with an empty
    // targetHost.
    const auto parts = platform::parseURLPartsAsWritten(url);
    return parts ? parts->host : std::string();
}

// A text's leading decimal integer (after blanks, with an optional sign);
// 0 when it has none.
std::int64_t versionLeadingInteger(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    // One sign at most is consumed: "-5" gives -5, while "+-5" stops at the second sign and gives
    // 0.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::int64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        // Stopping here, before the next multiplication by ten, keeps the sum far inside 64 bits
        // however long the digits run. A huge negative number gives 0, which is where the caller's
        // clamp would put it anyway.
        if (value > kMaxSeconds) return negative ? 0 : kMaxSeconds;
    }
    return negative ? -value : value;
}

}  // namespace

std::shared_ptr<MQPWebViewCheck> MQPWebViewCheck::shared() {
    // A shared_ptr must own the instance, because the delegate and the timer use weak_from_this(),
    // which is empty for an object no shared_ptr owns.
    static const std::shared_ptr<MQPWebViewCheck> instance(new MQPWebViewCheck());
    return instance;
}

std::int64_t MQPWebViewCheck::timeOutSeconds() {
    const auto value = APConfig::shared().valueForKey(kTimeOutKey);
    // A missing key and a JSON null both count as no configuration. An array or an object matches
    // none of the branches below and keeps 0.
    if (!value || value->is_null()) return kDefaultTimeOutSeconds;
    std::int64_t seconds = 0;
    if (value->is_string()) seconds = versionLeadingInteger(value->get<std::string>());
    else if (value->is_boolean()) seconds = value->get<bool>() ? 1 : 0;
    else if (value->is_number_unsigned()) seconds = static_cast<std::int64_t>(std::min<std::uint64_t>(value->get<std::uint64_t>(), kMaxSeconds));
    else if (value->is_number_integer()) seconds = value->get<std::int64_t>();
    else if (value->is_number_float()) {
        const double d = value->get<double>();
        // The range is tested before the cast, since converting a double that does not fit the
        // integer is undefined. 2.9 becomes 2, and NaN fails both comparisons and gives 0.
        seconds = d >= static_cast<double>(kMaxSeconds) ? kMaxSeconds : (d > 0 ? static_cast<std::int64_t>(d) : 0);
    }
    // Negative values end here: a configured -5, as text or as a number, becomes 0.
    return std::clamp<std::int64_t>(seconds, 0, kMaxSeconds);
}

void MQPWebViewCheck::checkUrlShouldRenderInWebview(const std::string& url, std::function<void(bool)> block) {
    QV_ASSERT_MAIN_THREAD();
    if (completionBlock || webview) {
        // The question still pending is dropped: its form and its timer must
        // not answer the new one.
        cancelTimer();
        removeWebView();
    }
    completionBlock = std::move(block);
    // The number ties the timer to its question. Should an older timer still fire after a newer
    // question, its number no longer matches and timeLimitReached ignores it.
    const std::uint64_t question = ++question_;
    if (!webview) {
        // The frame spans x from -10 to -9, so the view sits in the window but just left of what
        // is visible.
        webview = MQPWebView::initWithFrame(platform::CGRect{{-10, 0}, {1, 1}});
        // Set before the form is posted, because the reply reaches this object only through the
        // delegate.
        webview->navigationDelegate = weak_from_this();
        if (const auto window = MMPTools::keyWindow()) window->addSubview(webview);
    }
    postCheckRequestByJS(url);
    std::weak_ptr<MQPWebViewCheck> weak = weak_from_this();
    // Seconds become milliseconds: the default 3 gives 3000. The upper bound on the seconds keeps
    // this product near a quarter of the 64-bit range. The weak pointer lets a running timer leave
    // the checker's lifetime alone.
    timer_ = platform::MainLoop::shared().after(timeOutSeconds() * 1000, [weak, question] {
        if (const auto self = weak.lock()) self->timeLimitReached(question);
    });
}

void MQPWebViewCheck::timeLimitReached(std::uint64_t question) {
    if (question != question_) return;
    // The timer has fired, so only its id is forgotten; there is nothing left to cancel.
    timer_.reset();
    if (!completionBlock) return;
    APayLoadView::dismissLoading();
    removeWebView();
    // The receiver is moved out and the member cleared before the call. A receiver that starts
    // another check stores a new one in the member, and clearing it afterwards would lose that
    // one.
    auto block = std::move(completionBlock);
    completionBlock = nullptr;
    MQPTrackManager::shared().onTrackWarn("web_check_timeOut", std::nullopt);
    block(false);
}

void MQPWebViewCheck::cancelTimer() {
    if (timer_) platform::MainLoop::shared().cancel(*timer_);
    timer_.reset();
}

const std::string& MQPWebViewCheck::postFunctionScript() {
    // One hidden input is made for each key that params itself owns, so inherited keys are not
    // posted. The form is attached to the body before submit(), because a browser does not submit
    // a form outside the document.
    static const std::string script =
        "function mqp_post(path, params) {"
        "var form = document.createElement(\"form\");"
        "form.setAttribute(\"method\", \"POST\");"
        "form.setAttribute(\"action\", path);"
        "for (var key in params) {"
        "if (Object.prototype.hasOwnProperty.call(params, key)) {"
        "var field = document.createElement(\"input\");"
        "field.setAttribute(\"type\", \"hidden\");"
        "field.setAttribute(\"name\", key);"
        "field.setAttribute(\"value\", params[key]);"
        "form.appendChild(field);"
        "}"
        "}"
        "document.body.appendChild(form);"
        "form.submit();"
        "}";
    return script;
}

std::string MQPWebViewCheck::postScript(const std::string& checkURL, const std::string& formObject) {
    // The URL stands between double quotes and is escaped for that; formObject is pasted in as it
    // is, so it must already be a valid script expression.
    return postFunctionScript() + "mqp_post(\"" + MQPWKJSBridge::scriptStringLiteralBody(checkURL) + "\", " +
           formObject + ")";
}

void MQPWebViewCheck::postCheckRequestByJS(const std::string& url) {
    QV_ASSERT_MAIN_THREAD();
    if (!webview) return;
    const auto base = platform::serviceBaseURL(platform::ServiceEndpointSettings::current().renderCheckGateway);
    if (!base) {
        // No usable check host: nothing is asked, and the time limit answers.
        lastCheckURL_.clear();
        return;
    }
    // Of the page's URL only the host goes into the form, not its path or query.
    const std::string targetHost = MMPTools::urlEncode(hostOf(url));
    const std::string bizContext = MMPTools::urlEncode(BizContext::getBizContext());
    const std::string osVersion = platform::Device::currentDevice().profile().systemVersion;
    const std::string randomKey = WXApiNSStringURLArgumentsAdditions::randomNumWithCount(12);

    lastCheckURL_ = *base + kCheckPath + "?targetHost=" + targetHost + "&bizContext=" + bizContext +
                    "&osVersion=" + osVersion + "&osType=ios";
    // Keys in this order; every value escaped to plain ASCII, so the object
    // is both JSON and a script literal whatever the texts hold.
    nlohmann::ordered_json form;
    form["targetHost"] = targetHost;
    form["bizContext"] = bizContext;
    form["randomKey"] = randomKey;
    form["osVersion"] = osVersion;
    form["osType"] = "ios";
    // With `replace`, bytes that are not valid UTF-8 become U+FFFD; the library's default would
    // throw here instead.
    const std::string formText = form.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    // No completion is passed, since the outcome arrives as a navigation response and not as the
    // script's value.
    webview->evaluateJavaScript(postScript(lastCheckURL_, formText), nullptr);
}

void MQPWebViewCheck::removeWebView() {
    if (!webview) return;
    // The local pointer keeps the view alive while it is taken apart, and the member is cleared
    // first, so code called back during the removal finds no current view.
    auto view = std::move(webview);
    webview = nullptr;
    view->removeFromSuperview();
    view->scrollView()->delegate.reset();
    view->navigationDelegate.reset();
    // The view may be the one calling us: it goes on the next turn.
    platform::postToMain([view] {});
}

void MQPWebViewCheck::decidePolicyForNavigationAction(
    platform::WKWebView&, const platform::WKNavigationAction&,
    std::function<void(platform::WKNavigationActionPolicy)> decisionHandler) {
    // Submitting the form is itself a navigation, so refusing here would keep the question from
    // being sent.
    decisionHandler(platform::WKNavigationActionPolicyAllow);
}

void MQPWebViewCheck::decidePolicyForNavigationResponse(
    platform::WKWebView& view, const platform::WKNavigationResponse& response,
    std::function<void(platform::WKNavigationResponsePolicy)> decisionHandler) {
    QV_ASSERT_MAIN_THREAD();
    // A view no longer asking (its question was dropped) answers nothing and
    // takes down nothing a newer request put up.
    if (!completionBlock || view.navigationDelegate.lock().get() != this || webview.get() != &view) {
        // The handler is called on this path too, because WebKit expects an answer to every policy
        // question.
        decisionHandler(platform::WKNavigationResponsePolicyCancel);
        return;
    }
    APayLoadView::dismissLoading();
    const long long status = response.statusCode;
    // 400 counts as an ordinary no and is not tracked. So 200 answers true, 400 answers false
    // quietly, and 404 answers false with a warning.
    if (status != 400 && status != 200)
        MQPTrackManager::shared().onTrackWarn("web_check_code_error", std::to_string(status));
    cancelTimer();
    // `view` stays valid below although the member is cleared, because removeWebView holds the
    // view until the next turn of the main loop.
    removeWebView();
    auto block = std::move(completionBlock);
    completionBlock = nullptr;
    // The navigation is settled before the receiver runs, as the receiver may put up a new view
    // for another check.
    decisionHandler(platform::WKNavigationResponsePolicyCancel);
    block(status == 200);
}

bool MQPWebViewCheck::answerPendingForm(long long status) {
    QV_ASSERT_MAIN_THREAD();
    if (!webview || !completionBlock || lastCheckURL_.empty()) return false;
    // A copy is held because handling the response clears the member while respond() is still
    // running on the view.
    const auto view = webview;
    view->navigate(lastCheckURL_, platform::WKNavigationTypeFormSubmitted);
    return view->respond(status);
}

// The pending receiver is dropped without being called. The question number is not set back, so an
// old number cannot match a later question.
void MQPWebViewCheck::reset() {
    cancelTimer();
    removeWebView();
    completionBlock = nullptr;
    lastCheckURL_.clear();
}

}  // namespace alipay
