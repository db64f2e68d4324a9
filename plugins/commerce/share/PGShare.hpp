#pragma once
// Share services: the base class of every share target with its queue of
// page requests, and the authorisation control a page can place over its
// content.
#include "host/QVUnityHandleMediator.hpp"
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/PGPlugin.hpp"
#include "platform/MainLoop.hpp"
#include "platform/Views.hpp"
#include "plugins/commerce/share/PGShareMessage.hpp"

class SLVCoreAppFrame;
class SLVCoreAppContext;
class PGJSRequest;

// Page codes of the share services.
enum PGShareErrorCode : int {
    PGShareErrorParameter = -1,  // the message to share is not a dictionary
    PGShareErrorUserCanceled = 64001,
    PGShareErrorNotAuthenticated = 64003,
    PGShareErrorRepeatedVerification = 640014,
    PGShareErrorAuthorizeInvalid = 640015,
    PGShareErrorUserNotExist = 640016,
    PGShareErrorUnknownService = 640018,
};
inline constexpr const char* kPGShareParameterErrorText = "Parameter error";

// What a share message carries besides its sender: nothing, a value, or an
// error object.
struct PGShareArg {
    nlohmann::json value;  // null when none
    std::optional<PGError> error;

    static PGShareArg none() { return {}; }
    static PGShareArg of(nlohmann::json v) { return PGShareArg{std::move(v), std::nullopt}; }
    static PGShareArg failure(PGError e) { return PGShareArg{nullptr, std::move(e)}; }
};

// Something that answers named messages ("sendSuccess:args:", "onSuccess:")
// through a fixed table of its own; a name outside the table is not
// understood and does nothing.
class PGShareResponder {
public:
    virtual ~PGShareResponder() = default;
    virtual bool respondsToMessage(const std::string& /*name*/) const { return false; }
    // Sends the named message with its sender (may be nullptr) and argument;
    // false, and nothing done, when the name is not understood.
    virtual bool performMessage(const std::string& /*name*/, const std::shared_ptr<PGJSRequest>& /*sender*/,
                                const PGShareArg& /*arg*/) {
        return false;
    }
};

// One queued page request of a share service. It reports to its delegate
// (held weakly) under the message names it was made with.
class PGJSRequest : public PGObject, public PGShareResponder {
public:
    // The names a request itself answers to: a share target reports through them.
    static constexpr const char* kOnSuccess = "onSuccess:";
    static constexpr const char* kOnFailure = "onFailure:";

    static std::shared_ptr<PGJSRequest> reqWithDelegate(const std::shared_ptr<PGShareResponder>& delegate,
                                                        const std::optional<std::string>& onSuccess,
                                                        const std::optional<std::string>& onFailure);

    // Sends the success (failure) message to the delegate, with this request
    // and `arg`, when the delegate is alive and understands it.
    void onSuccess(const PGShareArg& arg);
    void onFailure(const PGShareArg& arg);

    bool respondsToMessage(const std::string& name) const override;
    bool performMessage(const std::string& name, const std::shared_ptr<PGJSRequest>& sender,
                        const PGShareArg& arg) override;

    std::shared_ptr<PGShareResponder> delegate() const { return delegate_.lock(); }
    const std::optional<std::string>& successAction() const { return successAction_; }
    const std::optional<std::string>& failureAction() const { return failureAction_; }

    bool sendHasPendingOperation = false;
    std::string callBackID;  // "" when none
    std::shared_ptr<PGShareMessage> payload;
    // The request its message is to WeChat while WeChat's answer is awaited.
    std::shared_ptr<QVUnityWXRequest> wechatRequest;
    std::string type;

private:
    std::weak_ptr<PGShareResponder> delegate_;
    std::optional<std::string> successAction_;
    std::optional<std::string> failureAction_;
};

// What an authorisation view reports to the control that shows it.
class PGAuthorizeViewDeleagte {
public:
    virtual ~PGAuthorizeViewDeleagte() = default;
    virtual void onloaded() {}
    virtual void onauthenticated() {}
    virtual void onerror(const PGError& /*error*/) {}
};

// The view a share service offers for authorising inside a page; the base
// view loads nothing.
class PGAuthorizeView : public platform::UIView {
public:
    using platform::UIView::UIView;

    std::shared_ptr<PGAuthorizeViewDeleagte> authViewDeleagte() const { return delegate_.lock(); }
    void setAuthViewDeleagte(const std::shared_ptr<PGAuthorizeViewDeleagte>& d) { delegate_ = d; }

    virtual void loadAuthPage() {}
    // Tell the delegate, when there still is one.
    void postOnloadedEvt();
    void postOnauthenticatedEvt();
    void postOnErrorEvt(const PGError& error);

private:
    std::weak_ptr<PGAuthorizeViewDeleagte> delegate_;
};

class PGShare;

// The embedded authorisation control: shows a service's authorisation view
// and answers its events to the page's callback, which it keeps open.
class PGShareControl : public platform::UIView, public PGAuthorizeViewDeleagte {
public:
    explicit PGShareControl(platform::CGRect frame);
    ~PGShareControl() override;

    // Replaces the shown view (nullptr: none) and starts loading the new one.
    void setAuthorizeView(const std::shared_ptr<PGAuthorizeView>& view);
    std::shared_ptr<PGAuthorizeView> authView() const { return authView_; }
    void closeAuthView();
    void layoutSubviews() override;

    void onloaded() override;
    void onauthenticated() override;
    void onerror(const PGError& error) override;

    std::shared_ptr<SLVCoreAppFrame> JSFrameContext() const { return frame_.lock(); }
    void setJSFrameContext(const std::shared_ptr<SLVCoreAppFrame>& frame) { frame_ = frame; }
    std::shared_ptr<SLVCoreAppContext> appContext() const { return appContext_.lock(); }
    void setAppContext(const std::shared_ptr<SLVCoreAppContext>& ctx) { appContext_ = ctx; }
    std::shared_ptr<PGShare> bridge() const { return bridge_.lock(); }
    void setBridge(const std::shared_ptr<PGShare>& bridge) { bridge_ = bridge; }

    std::string authUrl;
    std::string callBackID;
    std::string engineType;

private:
    void answer(const std::shared_ptr<PGShare>& bridge, const std::shared_ptr<SLVPluginResult>& result);

    std::shared_ptr<PGAuthorizeView> authView_;
    std::weak_ptr<SLVCoreAppFrame> frame_;
    std::weak_ptr<SLVCoreAppContext> appContext_;
    std::weak_ptr<PGShare> bridge_;
};

// Base of every share service. Sends are queued and worked off one step at a
// time, each step kSendStepMs after it was scheduled on the main loop.
class PGShare : public PGPlugin, public PGShareResponder {
public:
    static constexpr std::int64_t kSendStepMs = 100;
    // Message names of the service's own report table.
    static constexpr const char* kAuthorizeSuccess = "authorizeSuccess:args:";
    static constexpr const char* kAuthorizeFailure = "authorizeFailure:args:";
    static constexpr const char* kSendSuccess = "sendSuccess:args:";
    static constexpr const char* kSendFailure = "sendFailure:args:";

    PGShare() = default;
    ~PGShare() override;

    // What a share target implements; the defaults do nothing.
    virtual bool logOut() { return true; }
    virtual std::optional<std::string> getToken() { return std::nullopt; }
    virtual bool cancelPrevAuthorize() { return false; }
    // Starts an authorisation; the target reports through `delegate` under
    // the two names (normally the request's own "onSuccess:"/"onFailure:").
    virtual bool authorizeWithURL(const std::optional<std::string>& url,
                                  const std::shared_ptr<PGShareResponder>& delegate, const std::string& onSuccess,
                                  const std::string& onFailure);
    // Sends one message; reports as above.
    virtual bool sendMessage(const std::shared_ptr<PGShareMessage>& message,
                             const std::shared_ptr<PGShareResponder>& delegate, const std::string& onSuccess,
                             const std::string& onFailure);
    virtual std::shared_ptr<PGAuthorizeView> getAuthorizeControl() { return nullptr; }
    virtual void doInit() {}
    virtual bool launchMiniProgram(const PGMethod&) { return false; }
    virtual bool openCustomerServiceChat(const PGMethod&) { return false; }

    // Page calls the manager forwards.
    // [0] callback id: authorises, or answers the service's JSDict at once
    // when already authenticated.
    virtual void authorize(const PGMethod& m);
    // Drops the authorisation; no answer.
    virtual void forbid(const PGMethod& m);
    // [0] callback id, [2] message dictionary: queues a send; a message that
    // is not a dictionary answers -1 "Parameter error".
    virtual void send(const PGMethod& m);

    // The message of a page dictionary with the picture and thumb to send.
    virtual std::shared_ptr<PGShareMessage> getMsgWithDict(const nlohmann::json& dict);
    std::string errorMsgWithCode(int code) const override;
    // The page's view of the service.
    virtual nlohmann::json JSDict() const;

    // Authorisation and queue steps.
    void authorizeWithCallBack(const std::optional<std::string>& url, const std::string& callBackID);
    void sendNext();
    void sendNextAsync();
    // Empties the queue; each request still in it hears 64003 (the service
    // is no longer authorised to send it).
    void clearSendPeer();
    void authorizeSuccess(const std::shared_ptr<PGJSRequest>& request, const PGShareArg& arg);
    void authorizeFailure(const std::shared_ptr<PGJSRequest>& request, const PGShareArg& arg);
    void sendSuccess(const std::shared_ptr<PGJSRequest>& request, const PGShareArg& arg);
    void sendFailure(const std::shared_ptr<PGJSRequest>& request, const PGShareArg& arg);

    bool respondsToMessage(const std::string& name) const override;
    bool performMessage(const std::string& name, const std::shared_ptr<PGJSRequest>& sender,
                        const PGShareArg& arg) override;

    bool authenticated = false;
    bool nativeClient = false;
    std::string type;
    std::optional<std::string> accessToken = std::string();
    std::string note;
    std::string commonPath;

    const std::vector<std::shared_ptr<PGJSRequest>>& sendPeer() const { return sendPeer_; }
    const std::shared_ptr<PGJSRequest>& authorizeRequest() const { return authorizeReq_; }

    static void registerClass();

private:
    std::shared_ptr<PGJSRequest> authorizeReq_;
    std::vector<std::shared_ptr<PGJSRequest>> sendPeer_;
};
