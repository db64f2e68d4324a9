/*
 * Drives one cashier screen from its first request until the service closes it. Opening builds the
 * bar items, web view and script bridge in that order and posts the first load; after that the
 * engine calls back into the navigation and scroll methods. A navigation is tried as a result URL,
 * then as a bridge URL when the bridge is enabled, then against the host list, and the first match
 * settles it. The service is held weakly and ends the cashier on the screen's request. Script
 * callbacks hold the screen weakly, while work that may close the cashier first takes a strong
 * pointer to it.
 */
#include "connectors/alipay/webcashier/MQPWebVC.hpp"

#include <algorithm>
#include <cmath>

#include "connectors/alipay/OrderText.hpp"
#include "connectors/alipay/tracking/MQPTrackManager.hpp"
#include "connectors/alipay/webcashier/MMPTools.hpp"
#include "connectors/alipay/webcashier/MQPWebService.hpp"
#include "platform/Applications.hpp"
#include "platform/AsciiText.hpp"
#include "platform/Device.hpp"
#include "platform/MainLoop.hpp"
#include "platform/ServiceEndpoints.hpp"
#include "platform/UIApplication.hpp"

namespace alipay {

namespace {

constexpr const char* kOrientationNotification = "UIApplicationDidChangeStatusBarOrientationNotification";
// Height of the bar items and the bottom toolbar, and the progress bar's offset when there is no
// navigation controller to measure.
constexpr double kBarHeight = 44;

// The scheme is lower-cased before comparing, so "HTTPS" counts as web. A URL that did not parse
// does not.
bool isWebScheme(const std::optional<platform::URLParts>& url) {
    if (!url) return false;
    const std::string scheme = platform::asciiLower(url->scheme);
    return scheme == "http" || scheme == "https";
}

// The authority of a URL as written (after the scheme's ":" and "//", up to
// the first "/", "?" or "#"), when a backslash stands in it. A browser reads
// that backslash as "/", so the host it goes to is not the one our parser
// reads.
std::optional<std::string> authorityWithBackslash(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) return std::nullopt;
    std::size_t start = colon + 1;
    if (text.compare(start, 2, "//") == 0) start += 2;
    const auto end = text.find_first_of("/?#", start);
    const std::string authority = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (authority.find('\\') == std::string::npos) return std::nullopt;
    return authority;
}

// Builds a result that did not come from a page, with the same three keys each time and "result"
// left empty.
nlohmann::json fixedResult(const char* status, const char* memo) {
    return {{"resultStatus", status}, {"memo", memo}, {"result", ""}};
}

// The system's answer to "is this true": a boolean, or a non-zero number.
bool answersYes(const nlohmann::json& value, bool failed) {
    if (failed) return false;
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0;
    return false;
}

// An equal version passes, since a comparison of zero counts.
bool systemAtLeast(const std::string& version) {
    return MMPTools::compareVersion(platform::Device::currentDevice().profile().systemVersion, version) >= 0;
}

// The size a one-line label takes for its text in the system font: wide
// characters a full em, the rest six tenths of one.
platform::CGSize fittingSize(const platform::UILabel& label) {
    double width = 0;
    for (std::size_t i = 0; i < label.text.size();) {
        // The lead byte of a UTF-8 character gives its length, so a multi-byte character is
        // measured once. A stray continuation byte advances by one, which keeps the loop moving on
        // malformed text.
        const unsigned char c = static_cast<unsigned char>(label.text[i]);
        const std::size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        width += c < 0x80 ? 0.6 * label.fontSize : label.fontSize;
        i += length;
    }
    // Both sides round up. "返回" at size 16 gives 2 x 16 = 32 wide and 19.2, so 20, high; "Pay" at
    // size 19 gives 3 x 11.4 = 34.2, so 35 wide.
    return {std::ceil(width), std::ceil(label.fontSize * 1.2)};
}

void sizeToFit(platform::UILabel& label) { label.frame.size = fittingSize(label); }

}  // namespace

// Creates the screen and subscribes it to orientation changes. The observer captures a weak
// pointer, so the subscription does not keep the screen alive; the destructor removes it.
std::shared_ptr<MQPWebVC> MQPWebVC::initWithWebService(const std::shared_ptr<MQPWebService>& service) {
    QV_ASSERT_MAIN_THREAD();
    // The constructor is private, which std::make_shared could not reach.
    std::shared_ptr<MQPWebVC> vc(new MQPWebVC());
    vc->service = service;
    vc->isScrolling = false;
    vc->isEnding = false;
    std::weak_ptr<MQPWebVC> weak = vc;
    vc->orientationObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        kOrientationNotification, nullptr, [weak](const platform::Notification&) {
            if (auto strong = weak.lock()) strong->statusBarFrameOrOrientationChanged();
        });
    // Tells the destructor that orientationObserver_ holds a real token to remove.
    vc->observing_ = true;
    return vc;
}

MQPWebVC::~MQPWebVC() {
    // The web view is absent if the screen was never opened. Otherwise the handler and both
    // delegates are detached here, in case the web view is still held elsewhere. self() must not
    // be called at this point, because the last shared owner is already gone.
    if (webView) {
        webView->userContentController().removeScriptMessageHandlerForName(kScriptMessageName);
        webView->scrollView()->delegate.reset();
        webView->navigationDelegate.reset();
    }
    if (observing_) platform::NotificationCenter::defaultCenter().removeObserver(orientationObserver_);
}

// Needs a shared pointer to own the object already, so neither the constructor nor the destructor
// may call it.
std::shared_ptr<MQPWebVC> MQPWebVC::self() { return std::static_pointer_cast<MQPWebVC>(shared_from_this()); }
std::weak_ptr<MQPWebVC> MQPWebVC::weakSelf() { return self(); }

// Without a navigation controller the bar counts as not hidden, so no toolbar is shown in that
// case.
bool MQPWebVC::navigationBarHidden() const {
    const auto nav = navigation();
    return nav && nav->navigationBarHidden;
}

// ---- opening

bool MQPWebVC::openWithUrl(const std::string& url, const std::string& method, const std::string& title, long long) {
    QV_ASSERT_MAIN_THREAD();
    // A title passed in empty leaves the label empty, which later lets the first finished page
    // supply its own.
    setupNaviBar4VC("back", title, "refresh");
    view()->backgroundColor = "white";
    webView = MQPWebView::initWithFrame(view()->frame);
    // The bridge must exist before setupWebView, which registers it as the script message handler.
    jsBridge = MQPWKJSBridge::initWithDelegate(std::weak_ptr<MQPJSBridgeURLHandler>(self()));
    setupWebView();
    view()->addSubview(webView);
    // The screen is already built by now, so an empty address gives a blank screen and false, with
    // nothing posted.
    if (url.empty()) return false;
    platform::WKURLRequest request;
    request.url = url;
    if (!method.empty()) request.httpMethod = method;
    // Kept for refresh(), which sends it again when the web view has no current address to reload.
    urlReqest = request;
    // The engine starts loading on a later turn of the main queue, once the
    // service has put the screen in place.
    std::weak_ptr<MQPWebVC> weak = self();
    platform::postToMain([weak, request] {
        if (auto vc = weak.lock(); vc && vc->webView) vc->webView->loadRequest(request.url, request.httpMethod);
    });
    return true;
}

void MQPWebVC::setupWebView() {
    // Both delegates are weak pointers to this screen, which itself owns the web view; strong ones
    // would form a cycle and neither would be freed.
    webView->navigationDelegate = std::weak_ptr<platform::WKNavigationDelegate>(self());
    webView->scrollView()->delegate = std::weak_ptr<platform::UIScrollViewDelegate>(self());
    webView->backgroundColor = "white";
    webView->opaque = false;
    if (systemAtLeast("9.0")) webView->allowsLinkPreview = false;
    setupSDKUserAgent();
    webView->userContentController().addScriptMessageHandler(jsBridge, kScriptMessageName);
}

void MQPWebVC::setupSDKUserAgent() {
    if (!systemAtLeast("9.0") || !webView) return;
    const std::string base = MQPWebService::defaultWebViewUserAgent();
    // An agent that already holds the SDK marker is not extended a second time here, and an empty
    // one is not used as a base.
    if (!base.empty() && base.find("AlipaySDK(") == std::string::npos)
        webView->customUserAgent = MQPWebService::sdkUserAgent(base);
    std::weak_ptr<MQPWebVC> weak = self();
    MQPWebService::getDefaulUserAgentByBlock([weak](std::optional<std::string> agent) {
        auto vc = weak.lock();
        if (!vc || !vc->webView || !agent) return;
        vc->webView->customUserAgent = MQPWebService::sdkUserAgent(*agent);
    });
}

// ---- navigation policy

void MQPWebVC::decidePolicyForNavigationAction(platform::WKWebView&, const platform::WKNavigationAction& action,
                                               std::function<void(platform::WKNavigationActionPolicy)> decisionHandler) {
    // Every path below answers decisionHandler exactly once, as the engine requires. Keep that
    // true when adding a branch: return right after answering.
    QV_ASSERT_MAIN_THREAD();
    auto keep = self();  // the policy's work may close the cashier and drop the screen
    const std::string& text = action.url;
    const auto url = MMPTools::webURLParts(text);
    const auto owner = service.lock();
    auto cancel = [&] { decisionHandler(platform::WKNavigationActionPolicyCancel); };

    // Result URLs come before the host list because the result prefix may be a web address on a
    // host that is not listed; checked later, it would end the cashier without its result.
    if (onH5PayHandler(text)) return cancel();
    if (owner && owner->shouldLoadJSBridge && onJSBridgeURLHandler(text)) return cancel();

    // Pages may load only the listed hosts; leaving them ends the cashier.
    // An authority holding a backslash is on no list: where it leads depends
    // on who reads it.
    if (owner && isWebScheme(url) && owner->whiteHostList && !owner->whiteHostList->empty()) {
        const auto& list = *owner->whiteHostList;
        const auto backslashed = authorityWithBackslash(text);
        if (backslashed || std::find(list.begin(), list.end(), url->host) == list.end()) {
            const std::string host = backslashed.value_or(url->host);
            std::string joined;
            for (const auto& listed : list) joined += (joined.empty() ? "" : ", ") + listed;
            // With a.com and b.com listed, a visit to c.com is logged as "host(c.com) not in
            // [a.com, b.com]". The engine gets its answer before the exit, which may take the
            // screen down.
            onWebErr("webloaderr(unknowHost(" + host + "))", "host(" + host + ") not in [" + joined + "]");
            cancel();
            onExitWithResult(std::nullopt);
            return;
        }
    }

    // These schemes are dropped quietly: nothing loads and the cashier stays open, even with a
    // host list set.
    if (url && (url->scheme == "alipaymonitor" || url->scheme == "alipayreport" || url->scheme == "alipaybridge" ||
                url->scheme == "hybrid"))
        return cancel();
    // The bridge text is searched for anywhere in the address, so a web URL carrying it in its
    // query is cancelled too. An address that did not parse also stops here, which is why url can
    // be dereferenced further down.
    const std::string lower = platform::asciiLower(text);
    if (!url || lower.find("ayjsbridge://") != std::string::npos) return cancel();
    // Matched on the lower-cased text, but the address is handed to the system as the page wrote
    // it.
    for (const char* prefix : {"alipay://", "alipays://", "itms-apps://", "itms-appss://"}) {
        if (lower.rfind(prefix, 0) == 0) {
            // Only a wallet that did open took the payment out of the
            // application; the store's pages never do.
            const bool wallet = lower.rfind("alipay", 0) == 0;
            std::weak_ptr<MQPWebService> weakOwner = owner;
            // Taken now because the system answers later, when the service may be showing another
            // opening; the delegate is told which one the wallet was launched from.
            const MQPWebOpening opening = owner ? owner->shownOpening() : 0;
            platform::Applications::shared().openURL(
                text, nlohmann::json::object(), [weakOwner, opening, wallet](bool opened) {
                    if (!opened || !wallet) return;
                    if (auto service = weakOwner.lock())
                        if (auto d = service->delegate.lock()) d->webServiceOpenedOutside(*service, opening);
                });
            return cancel();
        }
    }
    // Web pages (their hosts checked above) and the engine's empty documents
    // load; no other scheme reaches the cashier's screen. With a white list,
    // leaving the web ends the cashier as leaving the listed hosts does.
    if (isWebScheme(url) || lower == "about:blank" || lower == "about:srcdoc")
        return decisionHandler(platform::WKNavigationActionPolicyAllow);
    cancel();
    if (owner && owner->whiteHostList && !owner->whiteHostList->empty()) {
        const std::string scheme = platform::asciiLower(url->scheme);
        onWebErr("webloaderr(unknowScheme(" + scheme + "))", "scheme(" + scheme + ") not in [http, https]");
        onExitWithResult(std::nullopt);
    }
}

void MQPWebVC::decidePolicyForNavigationResponse(platform::WKWebView&, const platform::WKNavigationResponse&,
                                                 std::function<void(platform::WKNavigationResponsePolicy)> decisionHandler) {
    decisionHandler(platform::WKNavigationResponsePolicyAllow);
}

// Recognises three kinds of closing address and ends the cashier before returning true. The caller
// must still cancel the navigation and must hold the screen alive across this call.
bool MQPWebVC::onH5PayHandler(const std::string& text) {
    const auto owner = service.lock();
    if (text.rfind("sdklite://", 0) == 0) {
        const auto url = MMPTools::webURLParts(text);
        std::optional<nlohmann::json> result;
        // Only the h5quit host with a non-empty query yields a result; other sdklite addresses
        // close the cashier with none.
        if (url && url->host == "h5quit" && !url->query.empty()) result = ordertext::queryResultDictionary(url->query);
        onExitWithResult(std::move(result));
        return true;
    }
    // This address must match in full, with no extra query, and gives a fixed result rather than
    // one read from the page.
    if (text == platform::ServiceEndpointSettings::current().cashierQuitURL) {
        onExitWithResult(fixedResult("6001", "session超时或者界面加载异常，用户点击退出"));
        return true;
    }
    // An empty prefix would match every page: it counts as none.
    if (owner && owner->paramsStr && !owner->paramsStr->empty() &&
        platform::asciiLower(text).rfind(platform::asciiLower(*owner->paramsStr), 0) == 0) {
        // The prefix was compared in lower case, but the query is read from the original text, so
        // its values keep their case.
        const auto url = MMPTools::webURLParts(text);
        std::optional<nlohmann::json> result;
        if (url && !url->query.empty()) result = ordertext::queryResultDictionary(url->query);
        onExitWithResult(std::move(result));
        return true;
    }
    return false;
}

// ---- load events

void MQPWebVC::didStartProvisionalNavigation(platform::WKWebView&) {
    const bool barHidden = navigationBarHidden();
    // The toolbar has to exist before the progress bar is placed, because with a hidden navigation
    // bar it becomes the progress bar's parent.
    if (barHidden) showToolbar();
    // Created on the first load only; later loads move and restart the same bar under the parent
    // chosen then.
    if (!progress) {
        progress = MQPWebProgress::initWithFrame(platform::CGRect{});
        if (barHidden && toolbar) toolbar->addSubview(progress);
        else if (auto nav = navigation()) nav->navigationBar()->addSubview(progress);
        else view()->addSubview(progress);
    }
    // Zero puts the progress bar at the top edge of the toolbar; with a visible navigation bar it
    // sits just below it, at y = 44 for a bar 44 high.
    double y = 0;
    if (!barHidden) {
        const auto nav = navigation();
        y = nav ? nav->navigationBar()->frame.size.height : kBarHeight;
    }
    progress->frame = platform::CGRectMake(0, y, MMPTools::screenRect().size.width, 2);
    progress->startProgress();
    showRefreshButton(false);
}

void MQPWebVC::didFinishNavigation(platform::WKWebView&) {
    auto keep = self();
    // Only an empty label takes the document's title, so a title given on opening, or one already
    // taken from an earlier page, stays across later pages.
    if (titleLabel_ && titleLabel_->text.empty()) parseTitleFromDocument();
    if (progress) progress->stopProgress();
    showRefreshButton(true);
    if (navigationBarHidden()) hideToolbar();
    const auto owner = service.lock();
    if (owner && owner->shouldLoadJSBridge) {
        std::weak_ptr<MQPWebVC> weak = self();
        // The page is notified only from the bridge's completion, since the notification calls
        // window.AlipayJSBridge.
        loadJSBridge([weak](bool) {
            if (auto vc = weak.lock()) vc->notifyPagefinish();
        });
    }
}

// Unlike a finished load, a failed one leaves the toolbar as it is, so its close and refresh
// actions stay within reach. With an empty failing address no error is recorded.
void MQPWebVC::didFailNavigation(platform::WKWebView&, const platform::WKNavigationError& error) {
    auto keep = self();
    if (progress) progress->stopProgress();
    showRefreshButton(true);
    onWebErr("webloaderr(loadFail(" + std::to_string(error.code) + "))", error.failingURL);
    onH5PayWithError(error);
}

void MQPWebVC::onH5PayWithError(const platform::WKNavigationError& error) {
    const auto owner = service.lock();
    const std::string& failing = error.failingURL;
    // Only web addresses can end the cashier this way, and only when a result prefix is set;
    // otherwise the failure has just been logged and the user may refresh.
    if (failing.rfind("http://", 0) != 0 && failing.rfind("https://", 0) != 0) return;
    if (!owner || !owner->paramsStr || owner->paramsStr->empty()) return;
    // An address under the result prefix has its result read by the navigation policy, so its
    // failure to load is not reported as a failed payment page.
    if (failing.rfind(*owner->paramsStr, 0) == 0 || failing.rfind("sdklite://", 0) == 0) return;
    // This is the platform's code for a cancelled load, which also occurs when one navigation
    // replaces another; it must not close the cashier.
    if (error.code == -999) return;
    onExitWithResult(fixedResult("6002", "web加载失败"));
}

void MQPWebVC::onWebErr(const std::string& name, const std::string& log) {
    if (name.empty() || log.empty()) return;
    MQPTrackManager::shared().onTrackBizError(name, log);
}

void MQPWebVC::onExitWithResult(std::optional<nlohmann::json> result) {
    // If the service is already gone there is nothing left to close and the result is dropped.
    if (auto owner = service.lock()) owner->closeWithResult(std::move(result));
}

// ---- the script bridge

bool MQPWebVC::onJSBridgeURLHandler(const std::string& url) { return MQPWKJSBridge::handleURL(*this, url); }

void MQPWebVC::loadJSBridge(std::function<void(bool)> completion) {
    MQPWKJSBridge::loadJSBridge(*this, std::move(completion));
}

void MQPWebVC::onCallNativeFunc(const std::string& query) { MQPWKJSBridge::callNativeFunc(*this, query); }

// The new page goes through the service and not into this web view. Missing method or title
// members become empty text; a missing or non-web url makes the call do nothing.
void MQPWebVC::pushWnd(const nlohmann::json& params) {
    const auto owner = service.lock();
    if (!owner || !params.is_object()) return;
    auto text = [&](const char* key) { return ordertext::textMember(params, key).value_or(""); };
    const std::string url = text("url");
    if (url.empty() || !isWebScheme(MMPTools::webURLParts(url))) return;
    owner->openWithUrl(url, text("method"), text("title"), 0);
}

void MQPWebVC::onAction(const nlohmann::json& params) {
    const auto owner = service.lock();
    if (!owner) return;
    if (auto delegate = owner->delegate.lock()) delegate->webServiceOnJSAction(*owner, params);
}

// Asks the page whether it listens for the event and fires it only on a yes. A script error, such
// as a missing bridge object, counts as a no. The web view is checked again because the answer
// arrives later.
void MQPWebVC::notifyPagefinish() {
    if (!webView) return;
    std::weak_ptr<MQPWebVC> weak = self();
    webView->evaluateJavaScript("window.AlipayJSBridge.hasListener('h5PageFinished');",
                                [weak](const nlohmann::json& value, bool failed) {
                                    auto vc = weak.lock();
                                    if (!vc || !vc->webView || !answersYes(value, failed)) return;
                                    vc->webView->evaluateJavaScript("window.AlipayJSBridge.callListener('h5PageFinished');",
                                                                    nullptr);
                                });
}

void MQPWebVC::parseTitleFromDocument() {
    if (!webView) return;
    std::weak_ptr<MQPWebVC> weak = self();
    webView->evaluateJavaScript("document.title", [weak](const nlohmann::json& value, bool failed) {
        auto vc = weak.lock();
        if (!vc || failed || !value.is_string()) return;
        // The answer comes asynchronously, and setTitle ignores an empty one, so the label stays
        // open for the next page's title.
        vc->setTitle(value.get<std::string>());
    });
}

// ---- back, refresh and the bar items

void MQPWebVC::doClickNaviLeftAction() {
    QV_ASSERT_MAIN_THREAD();
    // Several taps during one glide only set the same flag, so they lead to a single back action
    // once the page rests.
    if (isScrolling) {
        isEnding = true;
        return;
    }
    const auto owner = service.lock();
    if (!owner || !owner->shouldLoadJSBridge || !webView) {
        back();
        return;
    }
    std::weak_ptr<MQPWebVC> weak = self();
    // With the bridge enabled the page gets the first say: a registered h5BackAction listener
    // takes over entirely, otherwise the older global function is tried.
    webView->evaluateJavaScript("window.AlipayJSBridge.hasListener('h5BackAction');",
                                [weak](const nlohmann::json& value, bool failed) {
                                    auto vc = weak.lock();
                                    if (!vc) return;
                                    if (answersYes(value, failed)) vc->h5BackV2();
                                    else vc->h5BackV1();
                                });
}

void MQPWebVC::doClickNaviRightAction() { refresh(); }

// The page keeps the back action for itself only by returning the string "true"; a boolean true,
// any other value, a missing function or a script error falls through to back().
void MQPWebVC::h5BackV1() {
    if (!webView) return;
    std::weak_ptr<MQPWebVC> weak = self();
    webView->evaluateJavaScript("typeof(alipayjsbridgeH5BackAction)=='function'&&alipayjsbridgeH5BackAction()",
                                [weak](const nlohmann::json& value, bool failed) {
                                    auto vc = weak.lock();
                                    if (!vc) return;
                                    if (!failed && value.is_string() && value.get<std::string>() == "true") return;
                                    vc->back();
                                });
}

// No native step follows here: a page that registered the listener has to do its own going back.
void MQPWebVC::h5BackV2() {
    if (webView) webView->evaluateJavaScript("window.AlipayJSBridge.callListener('h5BackAction');", nullptr);
}

// Walks the page history first and asks the service only when it is exhausted. The strong pointer
// keeps this screen alive should the service drop it during the call.
void MQPWebVC::back() {
    auto keep = self();
    if (webView && webView->canGoBack()) {
        webView->goBack();
        return;
    }
    if (auto owner = service.lock()) owner->onServiceBack();
}

void MQPWebVC::refresh() {
    if (!webView) return;
    // Before any page has loaded there is nothing to reload, so the first request is sent again
    // with its method. A screen opened without an address has neither, and nothing happens.
    const auto current = webView->currentRequest();
    if (current && !current->url.empty()) webView->reload();
    else if (urlReqest) webView->loadRequest(urlReqest->url, urlReqest->httpMethod);
}

void MQPWebVC::setTitle(const std::string& title) {
    if (title.empty() || !titleLabel_) return;
    titleLabel_->text = title;
    // The label's frame still fits the old text and has to be measured again.
    sizeToFit(*titleLabel_);
}

void MQPWebVC::scrollViewWillBeginDecelerating(platform::UIScrollView&) { isScrolling = true; }

void MQPWebVC::scrollViewDidEndDecelerating(platform::UIScrollView&) {
    // Both flags are cleared before the tap is replayed; with isScrolling still set, the replay
    // would be put off again.
    isScrolling = false;
    if (!isEnding) return;
    isEnding = false;
    doClickNaviLeftAction();
}

// Hides the item's custom view and leaves the item itself in the bar; does nothing before the bar
// items are set up.
void MQPWebVC::showBackButton(bool show) {
    if (auto& item = navigationItem.leftBarButtonItem; item && item->customView) item->customView->hidden = !show;
}

void MQPWebVC::showRefreshButton(bool show) {
    if (auto& item = navigationItem.rightBarButtonItem; item && item->customView) item->customView->hidden = !show;
}

void MQPWebVC::setupNaviBar4VC(const std::string& left, const std::string& title, const std::string& right) {
    // The 200 wide frame is only a start: sizeToFit shrinks or widens it to the title. The label's
    // default blue is then replaced for the title.
    titleLabel_ = labelWithFrame(platform::CGRectMake(0, 0, 200, kBarHeight), true, 19, title);
    titleLabel_->textColor = "#111111";
    titleLabel_->textAlignment = platform::NSTextAlignmentCenter;
    sizeToFit(*titleLabel_);
    navigationItem.titleView = titleLabel_;

    // The bar items belong to this screen, so a strong pointer in their actions would form a cycle
    // and keep it alive.
    std::weak_ptr<MQPWebVC> weak = self();
    navigationItem.leftBarButtonItem = leftItem(true, left, [weak] {
        if (auto vc = weak.lock()) vc->doClickNaviLeftAction();
    });
    if (!right.empty()) {
        navigationItem.rightBarButtonItem = leftItem(false, right, [weak] {
            if (auto vc = weak.lock()) vc->doClickNaviRightAction();
        });
        // An item drawn with an image has no label text to read out, so its accessibility label is
        // set here.
        if (right == "refresh") navigationItem.rightBarButtonItem->accessibilityLabel = "刷新";
    }
}

// Builds items for both sides of the bar: a button wrapping a 60 by 44 container that holds an
// image, a label or both. Contents start at 15 on the left side and end at 45 on the right.
std::shared_ptr<platform::UIBarButtonItem> MQPWebVC::leftItem(bool isLeft, const std::string& text,
                                                              std::function<void()> action) {
    double x = 15;
    if (isLeft) {
        const auto profile = platform::Device::currentDevice().profile();
        const double width = platform::UIScreen::mainScreen().bounds().size.width;
        // Scale 3 with a width of 414 gives -20, while a width of 375 gives -16 since the bound is
        // exclusive. Right-hand items keep 15.
        x = profile.screenScale >= 3.0 && width > 375 && width < 768 ? -20 : -16;
    }
    auto container = std::make_shared<platform::UIView>(platform::CGRectMake(x, 0, 60, kBarHeight));
    // Lets touches pass through the contents to the button around them.
    container->userInteractionEnabled = false;

    std::shared_ptr<platform::UILabel> label;
    // The second argument is the label's left edge, or its right edge when right-aligned. Size 16
    // text is 20 high, so it is centred at y = (44 - 20) / 2 = 12.
    auto placeLabel = [&](const std::string& shown, double left, bool rightAligned) {
        label = labelWithFrame(platform::CGRect{}, false, 16, shown);
        sizeToFit(*label);
        const auto size = label->frame.size;
        label->frame.origin = {rightAligned ? left - size.width : left, (kBarHeight - size.height) / 2};
        if (rightAligned) label->textAlignment = platform::NSTextAlignmentRight;
        container->addSubview(label);
    };
    if (isLeft) {
        if (text.empty() || text == "back") {
            double labelX = 15;
            if (auto image = imageViewWithImageName("alipay_msp_back.png")) {
                const auto size = image->frame.size;
                image->frame.origin = {15, (kBarHeight - size.height) / 2};
                container->addSubview(image);
                // The label follows the arrow after a gap of 4: an arrow 12 wide puts it at 31.
                // Without the image it stays at 15.
                labelX = 15 + size.width + 4;
            }
            placeLabel("返回", labelX, false);
        } else {
            placeLabel(text, 15, false);
        }
    } else if (text == "refresh") {
        if (auto image = imageViewWithImageName("alipay_msp_refresh.png")) {
            const auto size = image->frame.size;
            image->frame.origin = {45 - size.width, (kBarHeight - size.height) / 2};
            container->addSubview(image);
        } else {
            placeLabel("刷新", 45, true);  // without its image the item still reads as what it does
        }
    } else {
        placeLabel(text, 45, true);
    }

    // The button must take the container's offset before that origin is reset to zero below. The
    // container then sits inside the button, and keeping its own offset would count it twice.
    auto button = std::make_shared<platform::UIButton>(container->frame);
    button->setTitle("", platform::UIControlStateNormal);
    button->setBackgroundImage(nullptr, platform::UIControlStateNormal);
    button->setBackgroundImage(nullptr, platform::UIControlStateHighlighted);
    button->addTarget([action = std::move(action)](platform::UIButton&) { action(); },
                      platform::UIControlEventTouchUpInside);
    container->frame.origin = {0, 0};
    button->addSubview(container);

    auto item = platform::UIBarButtonItem::initWithCustomView(button);
    item->isAccessibilityElement = true;
    item->accessibilityLabel = label ? label->text : "";
    return item;
}

std::shared_ptr<platform::UILabel> MQPWebVC::labelWithFrame(platform::CGRect frame, bool bold, double size,
                                                            const std::string& text) {
    auto label = std::make_shared<platform::UILabel>(frame);
    label->boldFont = bold;
    label->fontSize = size;
    label->text = text;
    label->textColor = "#108ee9";
    label->backgroundColor = "";
    return label;
}

// Returns the image view at the image's own size, or null when the image is missing, which callers
// must handle. A lost service falls back to the default bundle name.
std::shared_ptr<platform::UIImageView> MQPWebVC::imageViewWithImageName(const std::string& name) const {
    const auto owner = service.lock();
    const std::string bundle = owner ? owner->bundleName : std::string("AlipaySDK.bundle");
    auto image = platform::UIImage::imageNamed(bundle + "/" + name);
    if (!image) return nullptr;
    const auto size = image->size();
    auto view = std::make_shared<platform::UIImageView>(platform::CGRectMake(0, 0, size.width, size.height));
    view->image = std::move(image);
    return view;
}

// ---- toolbar and rotation

void MQPWebVC::showToolbar() {
    // Built on first use, then only shown and hidden, so its actions are attached once.
    if (!toolbar) {
        const auto bounds = platform::UIScreen::mainScreen().bounds();
        double width = bounds.size.width, height = bounds.size.height;
        const long long orientation = platform::UIApplication::shared().statusBarOrientation();
        // In orientations 3 and 4, the landscape ones, the bounds may still be given upright, so
        // they are swapped: 414 by 896 becomes 896 by 414 and the toolbar goes to y = 414 - 44 =
        // 370.
        if ((orientation == 3 || orientation == 4) && height > width) std::swap(width, height);
        const auto owner = service.lock();
        toolbar = APayH5WapViewToolbar::initWithFrame(platform::CGRectMake(0, height - kBarHeight, width, kBarHeight),
                                                      owner ? owner->bundleName : std::string());
        view()->addSubview(toolbar);
        std::weak_ptr<MQPWebVC> weak = self();
        toolbar->setShutDown(
            [weak] {
                if (auto vc = weak.lock()) vc->onExitWithResult(std::nullopt);
            },
            [weak] {
                if (auto vc = weak.lock()) vc->refresh();
            });
    }
    toolbar->hidden = false;
}

void MQPWebVC::hideToolbar() {
    if (toolbar) toolbar->hidden = true;
}

void MQPWebVC::statusBarFrameOrOrientationChanged() {
    // Held strongly on purpose, so a screen closed in the meantime lives until the delayed layout
    // has run. Sizes are read at that later moment, not when the notification arrives.
    auto strong = self();
    platform::MainLoop::shared().after(200, [strong] {
        strong->rotateAccordingToStatusBarOrientationAndSupportedOrientations();
    });
}

void MQPWebVC::rotateAccordingToStatusBarOrientationAndSupportedOrientations() {
    const auto window = MMPTools::keyWindow();
    if (!window) return;
    const double width = window->frame.size.width, height = window->frame.size.height;
    view()->frame = platform::CGRectMake(0, 0, width, height);
    const auto& app = platform::UIApplication::shared();
    const long long orientation = app.statusBarOrientation();
    const double safe = safeAreaHeight();
    if (webView) {
        // Landscape starts the page at the top edge and gives up only the bottom safe area: a
        // height of 414 with 21 safe leaves 393.
        if (orientation == 3 || orientation == 4) {
            webView->frame = platform::CGRectMake(0, 0, width, height - safe);
        } else {
            const double bar = app.statusBarHeight();
            // Upright, the page also starts below the status bar: a height of 896 with a bar of 44
            // and 34 safe gives y = 44 and a height of 818.
            webView->frame = platform::CGRectMake(0, bar, width, height - bar - safe);
        }
    }
    if (toolbar) {
        const auto screen = platform::UIScreen::mainScreen().bounds().size;
        toolbar->frame = platform::CGRectMake(0, screen.height - kBarHeight, screen.width, kBarHeight);
    }
}

double MQPWebVC::safeAreaHeight() {
    // Safe area insets exist from system 11.0 on; below that, or with no key window, nothing is
    // taken off the page.
    if (!systemAtLeast("11.0") || !MMPTools::keyWindow()) return 0;
    return platform::Device::currentDevice().profile().safeAreaInsets.bottom;
}

}  // namespace alipay
