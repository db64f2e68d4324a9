#pragma once
// The host's instant-app share panel: an action sheet with one entry per
// share target the user can use plus "More sharing", for the app itself (app
// share) or for the page being browsed (page share). The chosen entry becomes
// a share message for a service of the panel's manager or for the system
// share sheet. An app share with a link asks the instant-app share host for a
// short link, which later shares of that app and link use.
//
// One shared panel for the process. Main thread only. Nothing the panel does
// answers anybody: missing data, no service and a failed short link are
// silent.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Alerts.hpp"
#include "platform/Views.hpp"

class QVFAPPShareManager;
namespace platform {
class HttpTask;
}

// The panel's entries.
enum QVFAppShareType : int {
    QVFAppShareWeChatMoments = 0,
    QVFAppShareWeChatFriends = 1,
    QVFAppShareSinaWeibo = 2,
    QVFAppShareQQFriends = 3,
    QVFAppShareMore = 4,
};

class QVFAppShareView : public platform::UIView, public platform::UIActionSheetDelegate {
public:
    using Text = std::optional<std::string>;
    using ViewPtr = std::shared_ptr<platform::UIView>;

    static constexpr int kPageShare = 1;
    static constexpr int kAppShare = 0;

    // The shared panel, made on first use.
    static std::shared_ptr<QVFAppShareView> Instance();
    // Drops the shared panel with its manager and services (tests).
    static void resetForTesting();

    // Page share: every entry. Nothing when all four are missing.
    void showSharePanel(const ViewPtr& view, const Text& title, const Text& content, const Text& href);
    // App share with the WeChat entries only; no link or text of the caller.
    // Nothing when all four are missing.
    void showAppSharePanel(const ViewPtr& view, const Text& name, const Text& appid, const Text& iconPath);
    // App share with the caller's link and text; asks for a short link when
    // both the app id and the link are given. Nothing when view, name, app id
    // and icon are all missing.
    void showAppSharePanel(const ViewPtr& view, const Text& name, const Text& appid, const Text& iconPath,
                           const Text& href, const Text& content);
    // App share straight to the system share sheet, without a panel; the
    // caller's link and text are not used.
    void showSystemShare(const ViewPtr& view, const Text& name, const Text& appid, const Text& iconPath,
                         const Text& href, const Text& content);

    // The message an entry sends with the kept data; nothing for a type
    // outside the table.
    std::optional<nlohmann::json> messageForType(int type) const;
    // Sends the entry's message to its service or to the system share sheet.
    void makeShareByType(int type);

    void actionSheetClickedButtonAtIndex(platform::UIActionSheet& sheet, long long buttonIndex) override;

    // The entry of a button title (user texts); nothing for other titles.
    static std::optional<int> typeForTitle(const std::string& title);
    // The app's share link on the instant-app share host.
    static std::string appShareLink(const std::string& appid);
    // The quoted pair, the default text of a name, and with the app's link.
    static std::string quotedPair(const std::string& a, const std::string& b);
    static std::string defaultText(const std::string& name);
    static std::string defaultTextWithLink(const std::string& name, const std::string& appid);

    // What the panel keeps (tests and the host's menu).
    std::shared_ptr<QVFAPPShareManager> shareManager();
    std::shared_ptr<platform::UIActionSheet> actionSheet() const { return pActionSheet_; }
    int curShareType() const { return eCurShareType_; }
    const Text& shareHref() const { return m_shareHref_; }
    const Text& shareContent() const { return m_shareContent_; }
    const Text& browserHref() const { return m_BrowserHref_; }
    bool shortLinkPending() const { return shortLink_ != nullptr; }

private:
    // Entry titles for the sheet: every service's entries, or only WeChat's.
    std::vector<std::string> entryTitles(bool wechatOnly);
    void showSheet(const ViewPtr& view, bool wechatOnly);
    void keepApp(const Text& name, const Text& appid, const Text& iconPath);
    // An app share starts afresh: no link, text or short link of an earlier one.
    void startAppShare();
    void requestShortLink(const std::string& appid, const std::string& href);

    std::shared_ptr<platform::UIActionSheet> pActionSheet_;
    std::shared_ptr<QVFAPPShareManager> pShareManager_;
    Text m_pName_, m_pAppid_, m_pIconPath_;
    Text m_shareHref_, m_shareContent_, m_BrowserHref_;
    int eCurShareType_ = kAppShare;
    std::shared_ptr<platform::HttpTask> shortLink_;
    std::uint64_t shortLinkGeneration_ = 0;
};
