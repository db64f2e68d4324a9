#pragma once
// The application's one WeChat handler. Whichever WeChat user (payment,
// login, share) sends something to WeChat makes itself the handler first, so
// WeChat's answer (a URL or a universal link opening the application) reaches
// the one that set itself last. The slot is weak: a handler that is gone is
// not called. Main thread only.
#include <memory>
#include <optional>
#include <string>

class QVUnityHandleProtocol {
public:
    virtual ~QVUnityHandleProtocol() = default;
    virtual void qvunity_handleOpenURL(const std::string& url) = 0;
    // A web-browsing user activity: its type and page URL.
    virtual void qvunity_handleOpenUniversalLink(const std::string& activityType, const std::string& webpageURL) = 0;
};

// Whoever launched a WeChat mini program last: WeChat's answer to a launch
// reaches whichever handler holds the slot above, which hands it on here.
class QVUnityMiniProgramHandler {
public:
    virtual ~QVUnityMiniProgramHandler() = default;
    virtual void qvunity_handleLaunchMiniProgramAnswer(long long errCode, const std::optional<std::string>& errStr,
                                                       const std::optional<std::string>& extMsg) = 0;
};

class QVUnityHandleMediator {
public:
    static QVUnityHandleMediator& sharedMediator();

    void setQvunity_wxHandler(const std::weak_ptr<QVUnityHandleProtocol>& handler) { wxHandler_ = handler; }
    std::shared_ptr<QVUnityHandleProtocol> qvunity_wxHandler() const { return wxHandler_.lock(); }

    // Called by the host's open-URL and universal-link events; false when no
    // handler is set.
    bool handleOpenURL(const std::string& url);
    bool handleOpenUniversalLink(const std::string& activityType, const std::string& webpageURL);

    void setQvunity_miniProgramHandler(const std::weak_ptr<QVUnityMiniProgramHandler>& handler) {
        miniProgramHandler_ = handler;
    }
    // Called by the WeChat handler that heard a mini program's answer: a
    // successful answer's message is kept (setLaunchFromWXReq), and the
    // launcher, when there is one, hears the answer; its slot is then empty.
    void handleLaunchMiniProgramAnswer(long long errCode, const std::optional<std::string>& errStr,
                                       const std::optional<std::string>& extMsg);

    // The message text of a launch from WeChat (a mini program's answer).
    static void setLaunchFromWXReq(const std::optional<std::string>& text);
    static std::optional<std::string> launchFromWXReq();

    static void resetForTesting();

private:
    std::weak_ptr<QVUnityHandleProtocol> wxHandler_;
    std::weak_ptr<QVUnityMiniProgramHandler> miniProgramHandler_;
    std::optional<std::string> launchFromWXReq_;
};
