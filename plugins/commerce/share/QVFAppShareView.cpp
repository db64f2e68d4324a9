/*
 * Shows an action sheet of share targets and turns the chosen entry into a JSON message for a
 * service or the system share sheet. A show call stores the data and the share mode, then builds
 * the sheet from the manager's services. A tap comes back through actionSheetClickedButtonAtIndex,
 * which finds the type by the button's title and calls makeShareByType. The message is put
 * together only then, from the fields as they stand at that moment. This lets a short link that
 * arrives while the sheet is up replace the stored link.
 */
#include "plugins/commerce/share/QVFAppShareView.hpp"

#include <utility>

#include "host/PGMethod.hpp"
#include "host/QVHTTPRequestOperationManager.hpp"
#include "host/QVInstantAppHost.hpp"
#include "host/QVLocalizable.hpp"
#include "host/QVURLEncoding.hpp"
#include "host/SLVAppEnvironment.hpp"
#include "host/SLVStrings.hpp"
#include "platform/HttpClient.hpp"
#include "platform/MainLoop.hpp"
#include "plugins/commerce/share/QVFAPPShareManager.hpp"

namespace {
namespace appshare_detail {

struct Entry {
    int type;
    const char* title;
    const char* service;  // nullptr: the system share sheet
    const char* scene;    // nullptr: none
};

// The titles are localization keys, and entryTitles repeats them. Both sides must stay the same: a
// title changed in one place only would give a button whose tap chooses nothing. Two rows name the
// service "weixin", and the scene is what tells them apart.
constexpr Entry kEntries[] = {
    {QVFAppShareWeChatMoments, "WeChat Moments", "weixin", "WXSceneTimeline"},
    {QVFAppShareWeChatFriends, "WeChat friends", "weixin", "WXSceneSession"},
    {QVFAppShareSinaWeibo, "Sina Weibo", "sinaweibo", nullptr},
    {QVFAppShareQQFriends, "QQ friends", "qq", nullptr},
    {QVFAppShareMore, "More sharing", nullptr, nullptr},
};

const Entry* entryOf(int type) {
    for (const auto& e : kEntries)
        if (e.type == type) return &e;
    return nullptr;
}

std::string user(const char* key) { return QVLocalizable::userLocalizedStringForKey(key); }

std::shared_ptr<QVFAppShareView>& sharedPanel() {
    // The holder is allocated once and not deleted, so static destruction at process exit does not
    // tear the panel down.
    static auto* panel = new std::shared_ptr<QVFAppShareView>();
    return *panel;
}

}  // namespace appshare_detail
}  // namespace

std::shared_ptr<QVFAppShareView> QVFAppShareView::Instance() {
    QV_ASSERT_MAIN_THREAD();
    auto& panel = appshare_detail::sharedPanel();
    if (!panel) panel = std::make_shared<QVFAppShareView>();
    return panel;
}

void QVFAppShareView::resetForTesting() {
    auto& panel = appshare_detail::sharedPanel();
    if (panel && panel->shortLink_) panel->shortLink_->cancel();
    panel.reset();
}

std::shared_ptr<QVFAPPShareManager> QVFAppShareView::shareManager() {
    if (!pShareManager_) pShareManager_ = std::make_shared<QVFAPPShareManager>();
    return pShareManager_;
}

// ---- Texts

std::string QVFAppShareView::quotedPair(const std::string& a, const std::string& b) {
    // Only the first part is quoted: Hi and L give "Hi" L. An empty second part leaves a space at
    // the end.
    return "\"" + a + "\" " + b;
}

std::string QVFAppShareView::defaultText(const std::string& name) {
    return "\"" + name + "\"是个很赞的App，如果你有轻帆应用引擎还能省流量秒装，快来体验吧!";
}

std::string QVFAppShareView::appShareLink(const std::string& appid) {
    return host::instantAppShareHost() + "/s/" + URLEncodedStringEx(appid) + "?__f=d3&__ferryapp";
}

std::string QVFAppShareView::defaultTextWithLink(const std::string& name, const std::string& appid) {
    return defaultText(name) + " " + appShareLink(appid);
}

// Compares localized titles, so a button is recognised only while the user's texts are those the
// sheet was built with. If two titles were translated alike, the earlier row of the table would
// win.
std::optional<int> QVFAppShareView::typeForTitle(const std::string& title) {
    for (const auto& e : appshare_detail::kEntries)
        if (title == appshare_detail::user(e.title)) return e.type;
    return std::nullopt;
}

// ---- Showing

std::vector<std::string> QVFAppShareView::entryTitles(bool wechatOnly) {
    using appshare_detail::user;
    std::vector<std::string> titles;
    for (const auto& service : shareManager()->getServices()) {
        const auto dict = service->JSDict();
        // The key is looked up with a null default first, because operator[] on a const object
        // needs the key to exist. A missing or non-string id becomes an empty text, which matches
        // no branch below and adds no entry.
        const auto id = dict.value(g_slv_string_id, nlohmann::json()).is_string()
                            ? dict[g_slv_string_id].get<std::string>()
                            : std::string();
        // One service gives two entries here, since friends and Moments differ only in the scene
        // of the message.
        if (id == "weixin") {
            titles.push_back(user("WeChat friends"));
            titles.push_back(user("WeChat Moments"));
        } else if (wechatOnly) {
            continue;
        } else if (id == "qq") {
            titles.push_back(user("QQ friends"));
        } else if (id == "sinaweibo") {
            titles.push_back(user("Sina Weibo"));
        }
    }
    // Added whatever services were found, so the sheet has at least this entry.
    titles.push_back(user("More sharing"));
    return titles;
}

void QVFAppShareView::showSheet(const ViewPtr& view, bool wechatOnly) {
    using appshare_detail::user;
    // shared_from_this needs the panel to be owned by a shared_ptr, as Instance makes it. Storing
    // the new sheet also retires the previous one, because a tap is checked against this pointer.
    pActionSheet_ = platform::UIActionSheet::initWithTitle(
        user("Share"), std::static_pointer_cast<QVFAppShareView>(shared_from_this()), user("Cancel"), std::nullopt,
        entryTitles(wechatOnly));
    pActionSheet_->showInView(view);
}

void QVFAppShareView::keepApp(const Text& name, const Text& appid, const Text& iconPath) {
    m_pName_ = name;
    m_pAppid_ = appid;
    m_pIconPath_ = iconPath;
}

// The link and text must be cleared, not just overwritten when given, because messageForType
// chooses its defaults by whether these fields are set.
void QVFAppShareView::startAppShare() {
    eCurShareType_ = kAppShare;
    m_shareHref_.reset();
    m_shareContent_.reset();
    if (shortLink_) shortLink_->cancel();
    shortLink_.reset();
    // A reply to the earlier request may still arrive if the cancel came too late. The new number
    // makes it fail the comparison in requestShortLink.
    ++shortLinkGeneration_;
}

void QVFAppShareView::showSharePanel(const ViewPtr& view, const Text& title, const Text& content, const Text& href) {
    QV_ASSERT_MAIN_THREAD();
    if (!view && !title && !content && !href) return;
    eCurShareType_ = kPageShare;
    m_shareContent_ = content;
    m_BrowserHref_ = href;
    showSheet(view, false);
}

void QVFAppShareView::showAppSharePanel(const ViewPtr& view, const Text& name, const Text& appid,
                                        const Text& iconPath) {
    QV_ASSERT_MAIN_THREAD();
    if (!view && !name && !appid && !iconPath) return;
    startAppShare();
    keepApp(name, appid, iconPath);
    showSheet(view, true);
}

void QVFAppShareView::showAppSharePanel(const ViewPtr& view, const Text& name, const Text& appid,
                                        const Text& iconPath, const Text& href, const Text& content) {
    QV_ASSERT_MAIN_THREAD();
    if (!view && !name && !appid && !iconPath) return;
    startAppShare();
    // Has to follow startAppShare, which clears both fields; the other order would lose the
    // caller's link and text.
    m_shareHref_ = href;
    m_shareContent_ = content;
    keepApp(name, appid, iconPath);
    showSheet(view, true);
    // The sheet does not wait for the short link. An entry chosen before the reply comes sends the
    // caller's link as it was given.
    if (appid && href) requestShortLink(*appid, *href);
}

void QVFAppShareView::showSystemShare(const ViewPtr& /*view*/, const Text& name, const Text& appid,
                                      const Text& iconPath, const Text& /*href*/, const Text& /*content*/) {
    QV_ASSERT_MAIN_THREAD();
    startAppShare();
    keepApp(name, appid, iconPath);
    // startAppShare has cleared the link and text, so the message gets the default text and the
    // app's own share link.
    makeShareByType(QVFAppShareMore);
}

void QVFAppShareView::actionSheetClickedButtonAtIndex(platform::UIActionSheet& sheet, long long buttonIndex) {
    // A sheet that an earlier show left behind chooses nothing.
    if (&sheet != pActionSheet_.get() || buttonIndex == sheet.cancelButtonIndex) return;
    // The button's position says nothing about its type, since the entries vary with the services
    // found, so the title decides.
    if (auto type = typeForTitle(sheet.buttonTitleAtIndex(buttonIndex))) makeShareByType(*type);
}

// ---- Sharing

std::optional<nlohmann::json> QVFAppShareView::messageForType(int type) const {
    const auto* entry = appshare_detail::entryOf(type);
    if (!entry) return std::nullopt;
    const std::string name = m_pName_.value_or("");
    const std::string appid = m_pAppid_.value_or("");

    nlohmann::json msg = nlohmann::json::object();
    // A missing value leaves its key out of the message instead of writing null or an empty text.
    auto set = [&msg](const char* key, const Text& value) {
        if (value) msg[key] = *value;
    };
    auto icon = [&] {
        if (m_pIconPath_) msg["pictures"] = nlohmann::json::array({"file://" + *m_pIconPath_});
    };
    // The nested braces build an object, so WeChat friends gets {"scene": "WXSceneSession"}.
    // Entries without a scene have no "extra" at all.
    if (entry->scene) msg["extra"] = {{"scene", entry->scene}};

    // In a page share, "More sharing" skips this block and takes the message further down, which
    // reads m_shareHref_ or the app's own link and not m_BrowserHref_.
    if (eCurShareType_ == kPageShare && type != QVFAppShareMore) {
        const std::string content = m_shareContent_.value_or("");
        switch (type) {
        case QVFAppShareWeChatMoments:
            // Moments gets text and link together in the title, with no separate href: content
            // News and link L give "News" L.
            msg[g_slv_string_title] = quotedPair(content, m_BrowserHref_.value_or(""));
            break;
        case QVFAppShareWeChatFriends:
            msg[g_slv_string_title] = content;
            msg[g_slv_string_content] = content;
            set(g_slv_string_href, m_BrowserHref_);
            break;
        case QVFAppShareSinaWeibo:
            msg[g_slv_string_title] = content;
            msg[g_slv_string_content] = quotedPair(content, m_BrowserHref_.value_or(""));
            break;
        default:  // QQ friends
            set(g_slv_string_content, m_shareContent_);
            set(g_slv_string_href, m_BrowserHref_);
            icon();
            break;
        }
        return msg;
    }

    const std::string ownContent = m_shareContent_ ? *m_shareContent_ : defaultText(name);
    const std::string ownHref = m_shareHref_ ? *m_shareHref_ : appShareLink(appid);
    switch (type) {
    case QVFAppShareWeChatMoments:
        // The link decides. With one, a missing text falls back to the app's name, so name A and
        // link L give "A" L. Without one, the default text with the app's link is used even if the
        // caller gave a text.
        msg[g_slv_string_title] = m_shareHref_ ? quotedPair(m_shareContent_.value_or(name), *m_shareHref_)
                                               : defaultTextWithLink(name, appid);
        break;
    case QVFAppShareWeChatFriends:
        set(g_slv_string_title, m_pName_);
        msg[g_slv_string_content] = ownContent;
        msg[g_slv_string_href] = ownHref;
        break;
    case QVFAppShareSinaWeibo:
        set(g_slv_string_title, m_pName_);
        msg[g_slv_string_content] = m_shareHref_ ? quotedPair(m_shareContent_.value_or(""), *m_shareHref_)
                                                 : defaultTextWithLink(name, appid);
        icon();
        break;
    default:  // QQ friends and More sharing
        msg[g_slv_string_content] = ownContent;
        msg[g_slv_string_href] = ownHref;
        icon();
        break;
    }
    return msg;
}

void QVFAppShareView::makeShareByType(int type) {
    QV_ASSERT_MAIN_THREAD();
    auto msg = messageForType(type);
    if (!msg) return;
    auto manager = shareManager();
    const auto* entry = appshare_detail::entryOf(type);
    if (!entry->service) {
        // The leading empty string is the callback id, so no page is answered. The message follows
        // directly, one place earlier than in the service call below.
        manager->sendWithSystem(PGMethod(nlohmann::json::array({"", *msg})));
        return;
    }
    // This method can be called without a sheet having been shown, so the list may not exist yet;
    // once made, this returns at once.
    manager->loadServices();
    auto service = manager->getShareObjectByType(std::string(entry->service));
    if (!service) return;
    if (!service->getToken()) service->authorize(PGMethod(nlohmann::json::array({""})));
    // The message belongs at index 2. Index 1 holds the type in a manager call and stays empty
    // here, as the service is already chosen.
    service->send(PGMethod(nlohmann::json::array({"", "", *msg})));
}

// ---- Short link

void QVFAppShareView::requestShortLink(const std::string& appid, const std::string& href) {
    // The link goes out twice: plain in "wap", and encoded inside "stream", whose value is itself
    // a "url=" pair.
    const nlohmann::json params = {
        {g_slv_string_appid, appid},
        {"deviceid", PTDeviceInfo::uniqueAppInstanceIdentifier().value_or("")},
        {"wap", href},
        {"stream", "url=" + URLEncodedStringEx(href)},
    };
    const std::uint64_t generation = shortLinkGeneration_;
    std::weak_ptr<QVFAppShareView> weak = std::static_pointer_cast<QVFAppShareView>(shared_from_this());
    // Shared end of both callbacks. It yields the panel only if it still exists and no newer app
    // share has begun. An outdated callback must not reset shortLink_, which may by then hold the
    // newer request.
    auto finished = [weak, generation] {
        auto self = weak.lock();
        if (self && self->shortLinkGeneration_ == generation) self->shortLink_.reset();
        return self && self->shortLinkGeneration_ == generation ? self : nullptr;
    };
    shortLink_ = QVHTTPRequestOperationManager::manager().POST(
        host::instantAppShareHost() + "/sd/reg", params,
        [finished, appid, href](const nlohmann::json& reply) {
            auto self = finished();
            if (!self || !reply.is_object()) return;
            auto surl = reply.find("surl");
            // A reply without a non-empty "surl" text changes nothing, so the caller's link stays
            // in use, just as after a failed request.
            if (surl == reply.end() || !surl->is_string() || surl->get_ref<const std::string&>().empty()) return;
            // Only while the same app and link are still being shared.
            if (self->m_pAppid_ != appid || self->m_shareHref_ != href) return;
            self->m_shareHref_ = surl->get<std::string>();
        },
        [finished](const PGError&) { finished(); });
}
