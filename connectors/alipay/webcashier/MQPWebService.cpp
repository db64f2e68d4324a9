/*
 * Presents the cashier as a navigation stack slid over the key window and takes it away again. An
 * open goes through present, which either pushes onto the shown stack or builds a new one and
 * records its opening. A close parks its result in pendingResult_, slides the stack out, and then
 * passes through finishPendingClose and onServiceClosed, which clean up before telling the
 * delegate. closing_ and closeGeneration_ keep a late animation callback from finishing a close
 * that has already ended. Before system version 9.0 the registered user agent is also swapped for
 * the cashier and put back in the cleanup.
 */
#include "connectors/alipay/webcashier/MQPWebService.hpp"

#include "connectors/alipay/OrderText.hpp"
#include "connectors/alipay/webcashier/MMPTools.hpp"
#include "connectors/alipay/webcashier/MQPWebVC.hpp"
#include "connectors/alipay/webcashier/MQPWebView.hpp"
#include "platform/AsciiText.hpp"
#include "platform/Bundle.hpp"
#include "platform/Device.hpp"
#include "platform/MainLoop.hpp"
#include "platform/UIApplication.hpp"
#include "platform/UserDefaults.hpp"
#include "platform/ViewAnimation.hpp"

namespace alipay {

namespace {

constexpr const char* kSuffixMark = "AlipaySDK(";
constexpr double kSlideSeconds = 0.2;

bool before9() { return MMPTools::compareVersion(platform::Device::currentDevice().profile().systemVersion, "9.0") < 0; }

using platform::replaceAll;

std::string bundleInfoText(const nlohmann::json& info, const char* key) {
    return ordertext::textMember(info, key).value_or("");
}

}  // namespace

MQPWebService::MQPWebService(std::string bundleName, std::string sdkVersion)
    : bundleName(std::move(bundleName)), sdkVersion(std::move(sdkVersion)) {}

std::shared_ptr<MQPWebService> MQPWebService::initWithBundleName(const std::string& bundleName,
                                                                 const std::string& sdkVersion) {
    return std::shared_ptr<MQPWebService>(new MQPWebService(bundleName, sdkVersion));
}

// Cleans up the window, status bar and user agent only; a result still pending is dropped without
// a call to the delegate.
MQPWebService::~MQPWebService() { cleanAndRecovery(); }

bool MQPWebService::openWithUrl(const std::string& url, long long h5mode) { return openWithUrl(url, "", "", h5mode); }

bool MQPWebService::openWithUrl(const std::string& url, const std::string& method, const std::string& title,
                                long long h5mode) {
    QV_ASSERT_MAIN_THREAD();
    // A cashier on its way out takes no further window.
    if (closing_) return false;
    // Passing the current opening_ keeps a pushed screen within the opening already shown; with
    // nothing shown it is 0.
    return present(url, method, title, h5mode, opening_);
}

bool MQPWebService::openWithUrl(const std::string& url, const std::string& method, const std::string& title,
                                long long h5mode, MQPWebOpening opening) {
    QV_ASSERT_MAIN_THREAD();
    // Checked before anything is torn down, so an empty URL leaves a shown or closing cashier as
    // it was.
    if (url.empty()) return false;
    // What is still shown belongs to an earlier opening: a close under way
    // answers that opening now, anything else leaves without a result.
    if (closing_) finishPendingClose();
    // Also covers a delegate that presented a cashier from inside the close callback just above:
    // that one is taken down too, so the new opening starts on an empty stack.
    if (naviVC) dismissWithoutResult();
    return present(url, method, title, h5mode, opening);
}

bool MQPWebService::present(const std::string& url, const std::string& method, const std::string& title,
                            long long h5mode, MQPWebOpening opening) {
    // Registered before the screen is created and its page opened; when the open fails, the plain
    // agent is registered again.
    changeSDKUA4iOS8();
    auto vc = MQPWebVC::initWithWebService(shared_from_this());
    if (!vc->openWithUrl(url, method, title, h5mode)) {
        resumeSDKUA4iOS8();
        return false;
    }
    // A further screen joins the existing stack, so the mask, status bar, navigation bar setting
    // and opening_ stay as the first screen left them.
    if (naviVC) {
        naviVC->pushViewController(vc);
        return true;
    }

    const auto window = MMPTools::keyWindow();
    if (!apMaskView) {
        apMaskView = std::make_shared<platform::UIView>(vc->view()->frame);
        apMaskView->backgroundColor = "";
        apMaskView->tag = kMaskTag;
    }
    // Added before the navigation view so that the mask lies beneath it.
    if (!apMaskView->superview() && window) window->addSubview(apMaskView);

    naviVC = platform::UINavigationController::withRoot(vc);
    naviVC->navigationBar()->backgroundColor = "rgba(255, 255, 255, 0.96)";
    const platform::CGRect shown = window ? window->frame : platform::CGRect{};
    const double width = shown.size.width, height = shown.size.height;
    const auto naviView = naviVC->view();
    // Starts one full height down, just below the window, and slides up to the window's frame in
    // 0.2 s.
    naviView->frame = platform::CGRectMake(0, height, width, height);
    if (window) window->addSubview(naviView);
    platform::UIViewAnimation::animate({{naviView, shown, std::nullopt}}, {kSlideSeconds, 0});

    auto& app = platform::UIApplication::shared();
    statusBarHidden = app.isStatusBarHidden();
    // The old style is saved only when it is about to be replaced; styleChanged_ then tells
    // cleanAndRecovery that statusBarStyle holds a value worth restoring.
    if (!statusBarHidden) {
        statusBarStyle = app.statusBarStyle();
        app.setStatusBarStyle(0);
        styleChanged_ = true;
    }
    if (h5mode == 1) naviVC->navigationBarHidden = true;
    closing_ = false;
    opening_ = opening;
    return true;
}

void MQPWebService::closeWithResult(std::optional<nlohmann::json> result) {
    QV_ASSERT_MAIN_THREAD();
    // One result per opening: the first close wins.
    if (closing_ || !naviVC) return;
    closing_ = true;
    pendingResult_ = std::move(result);
    const auto naviView = naviVC->view();
    platform::CGRect gone = naviView->frame;
    // Moves the view down by its own height, the reverse of the slide in.
    gone.origin.y = gone.size.height;
    std::weak_ptr<MQPWebService> weak = shared_from_this();
    // The completion remembers this number and acts only while it is still current. For example, a
    // close numbered 1 that finishClosing ends early moves the counter to 2, so the animation's
    // later callback, still holding 1, returns without telling the delegate twice.
    const std::uint64_t generation = ++closeGeneration_;
    platform::UIViewAnimation::animate({{naviView, gone, std::nullopt}}, {kSlideSeconds, 0},
                                       [weak, generation](bool) {
                                           auto service = weak.lock();
                                           if (!service || service->closeGeneration_ != generation || !service->closing_)
                                               return;
                                           service->finishPendingClose();
                                       });
}

void MQPWebService::finishClosing() {
    if (closing_) finishPendingClose();
}

// Moving the generation on disarms the completion of a running slide, and clearing the pending
// result keeps it from reaching a later opening.
void MQPWebService::dismissWithoutResult() {
    closing_ = false;
    ++closeGeneration_;
    pendingResult_.reset();
    cleanAndRecovery();
}

// All closing state is reset before the delegate is called, so the delegate can open a cashier
// from its callback; with closing_ still set, the openings without a number would be refused.
void MQPWebService::finishPendingClose() {
    closing_ = false;
    ++closeGeneration_;
    auto result = std::move(pendingResult_);
    // A moved-from optional still counts as holding a value, so it is emptied explicitly.
    pendingResult_.reset();
    onServiceClosed(result);
}

void MQPWebService::onServiceClosed(const std::optional<nlohmann::json>& result) {
    // Copied first because cleanAndRecovery sets opening_ to 0, and the delegate must hear which
    // opening this result answers.
    const MQPWebOpening opening = opening_;
    cleanAndRecovery();
    if (auto receiver = delegate.lock()) receiver->webServiceCloseWithParams(*this, result, opening);
}

void MQPWebService::back() {
    if (auto vc = currentWebVC()) vc->back();
    else onServiceBack();
}

void MQPWebService::onServiceBack() {
    // The root screen cannot be popped, so going back from it ends the cashier without a result.
    if (!naviVC || naviVC->viewControllers().size() < 2) {
        closeWithResult(std::nullopt);
        return;
    }
    naviVC->popViewControllerAnimated(true);
}

// Null when nothing is shown, and also when the top controller is not a MQPWebVC.
std::shared_ptr<MQPWebVC> MQPWebService::currentWebVC() const {
    if (!naviVC) return nullptr;
    return std::dynamic_pointer_cast<MQPWebVC>(naviVC->topViewController());
}

void MQPWebService::setToolbarHidden(bool hidden) {
    if (auto vc = currentWebVC()) hidden ? vc->hideToolbar() : vc->showToolbar();
}
// The screen's button calls take "show" where the service takes "hidden", hence the negation here
// and below.
void MQPWebService::setBackButtonHidden(bool hidden) {
    if (auto vc = currentWebVC()) vc->showBackButton(!hidden);
}
void MQPWebService::setRefreshButtonHidden(bool hidden) {
    if (auto vc = currentWebVC()) vc->showRefreshButton(!hidden);
}
void MQPWebService::refresh() {
    if (auto vc = currentWebVC()) vc->refresh();
}
void MQPWebService::setTitle(const std::string& title) {
    if (auto vc = currentWebVC()) vc->setTitle(title);
}

// Can be run repeatedly: each part is guarded by its own flag or pointer, so the destructor may
// call it after a close has already cleaned up.
void MQPWebService::cleanAndRecovery() {
    // The style is put back only where presenting changed it.
    if (styleChanged_) {
        platform::UIApplication::shared().setStatusBarStyle(statusBarStyle);
        styleChanged_ = false;
    }
    if (naviVC) {
        naviVC->view()->removeFromSuperview();
        naviVC.reset();
    }
    if (apMaskView) {
        apMaskView->removeFromSuperview();
        apMaskView.reset();
    }
    opening_ = 0;
    resumeSDKUA4iOS8();
}

// ---- user agent

std::string MQPWebService::systemBuild(const std::string& operatingSystemVersion) {
    const std::string mark = "Build ";
    const std::size_t at = operatingSystemVersion.find(mark);
    if (at != std::string::npos) {
        const std::size_t start = at + mark.size();
        // Up to, not including, the text's last character (the closing parenthesis).
        if (operatingSystemVersion.size() > start + 1) {
            std::string build = operatingSystemVersion.substr(start, operatingSystemVersion.size() - 1 - start);
            if (!build.empty()) return build;
        }
    }
    return "13C75";
}

std::string MQPWebService::defaultWebViewUserAgent() {
    const auto profile = platform::Device::currentDevice().profile();
    const std::string model = replaceAll(profile.model, " Simulator", "");
    std::string system = profile.systemName;
    // An iPhone on 17.0 yields "CPU iPhone OS 17_0", an iPad "CPU OS 17_0"; other models keep the
    // profile's system name.
    if (model.find("iPhone") != std::string::npos) system = "iPhone OS";
    else if (model.find("iPad") != std::string::npos) system = "OS";
    return "Mozilla/5.0 (" + model + "; CPU " + system + " " + replaceAll(profile.systemVersion, ".", "_") +
           " like Mac OS X) AppleWebKit/607.3.9 (KHTML, like Gecko) Mobile/" +
           systemBuild(profile.operatingSystemVersionString);
}

std::string MQPWebService::sdkUserAgent(const std::string& base) {
    // An agent that already carries the suffix keeps it once.
    if (base.find(kSuffixMark) != std::string::npos) return base;
    const auto& info = platform::Bundle::mainBundle().infoDictionary();
    std::string identifier, version;
    if (info.is_object()) {
        identifier = bundleInfoText(info, "CFBundleIdentifier");
        version = bundleInfoText(info, "CFBundleShortVersionString");
        if (version.empty()) version = bundleInfoText(info, "CFBundleVersion");
    }
    // Bundle "com.example.app" at version 1.2 gives " AlipaySDK(com.example.app/1.2/3.8.17)". The
    // last part is the constant kSDKVersion, not the sdkVersion member.
    return base + " " + kSuffixMark + identifier + "/" + version + "/" + kSDKVersion + ")";
}

void MQPWebService::getDefaulUserAgentByBlock(std::function<void(std::optional<std::string>)> callback) {
    // One point in size and placed left of the window's edge, so it is not seen. The completion
    // holds the probe, which keeps it alive until the answer arrives.
    auto probe = MQPWebView::initWithFrame(platform::CGRectMake(-10, 0, 1, 1));
    if (auto window = MMPTools::keyWindow()) window->addSubview(probe);
    probe->evaluateJavaScript("navigator.userAgent",
                              [probe, callback = std::move(callback)](const nlohmann::json& value, bool failed) {
                                  probe->removeFromSuperview();
                                  if (!callback) return;
                                  if (!failed && value.is_string() && !value.get<std::string>().empty())
                                      callback(value.get<std::string>());
                                  else
                                      callback(std::nullopt);
                              });
}

void MQPWebService::changeSDKUA4iOS8() {
    if (!before9()) return;
    const std::string base = defaultWebViewUserAgent();
    if (base.empty()) return;
    // Saves the agent without the suffix, which is what resumeSDKUA4iOS8 registers again.
    userAgent = base;
    if (base.find(kSuffixMark) == std::string::npos)
        platform::UserDefaults::standardUserDefaults().registerDefaults({{"UserAgent", sdkUserAgent(base)}});
}

void MQPWebService::resumeSDKUA4iOS8() {
    // An empty userAgent means no change was made by this service, so there is nothing to put
    // back.
    if (!before9() || userAgent.empty()) return;
    // Searches with the leading space that sdkUserAgent adds, so the cut leaves no trailing blank.
    const std::size_t mark = userAgent.find(std::string(" ") + kSuffixMark);
    if (mark != std::string::npos) userAgent.resize(mark);
    platform::UserDefaults::standardUserDefaults().registerDefaults({{"UserAgent", userAgent}});
}

}  // namespace alipay
