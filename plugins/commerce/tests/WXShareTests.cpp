// The WeChat share service's requests: configuration, the WeChat request of
// each message type with its size limits, scenes, error objects, and the
// gates a send passes in their order.
#include "WXShareFixture.hpp"
#include "connectors/wechat/WeChatApiUtil.hpp"
#include "platform/Image.hpp"
#include "plugins/commerce/share/PGWXShare.hpp"
#include "plugins/commerce/share/WXEngine.hpp"

namespace wx_share_tests {

using nlohmann::json;
using qvtest::kWxAppID;
using qvtest::kWxLink;
using qvtest::WXShareTest;
namespace img = platform::image;
namespace wxshare_test = qvtest::wxshare_test;

// Each case writes a different app configuration, builds a new service and reads back what it
// found. A missing app id does not stop the service from being created: it exists with an empty
// type, no engine and no authentication.
TEST_F(WXShareTest, ConfigurationComesFromInfoPlistAndWithoutAnAppIdTheServiceStaysUnfound) {
    struct Case {
        const char* name;
        // The first row leaves this empty, so its app id can come only from the weixin dictionary;
        // the second row supplies the id here and has no dictionary.
        std::optional<std::string> urlType;
        json extra;
        // The link is expected independently of the id: the last row finds no app id and still
        // reports the host's link.
        std::optional<std::string> appid, link;
    };
    const Case cases[] = {
        {"weixin dictionary", std::nullopt,
         {{"weixin", {{"appid", kWxAppID}, {"UniversalLinks", "https://own.example/u/"}}}}, kWxAppID,
         "https://own.example/u/"},
        {"URL type and the host's link", kWxAppID, json::object(), kWxAppID, kWxLink},
        {"no app id", std::nullopt, json::object(), std::nullopt, kWxLink},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setInfo(c.urlType, c.extra);
        wechatApp(true);
        // The mediator is shared between cases and SetUp clears it only once per test. The last
        // case expects no handler, so the engine of the case before must not linger.
        QVUnityHandleMediator::resetForTesting();
        auto share = make<PGWXShare>("PGWXShare");
        ASSERT_TRUE(share);
        EXPECT_EQ(share->wxAppid(), c.appid);
        EXPECT_EQ(share->wxUniversalLink(), c.link);
        EXPECT_EQ(share->type, c.appid ? "weixin" : "");
        EXPECT_EQ(share->authenticated, c.appid.has_value());
        EXPECT_EQ(share->engine() != nullptr, c.appid.has_value());
        EXPECT_EQ(share->nativeClient, c.appid.has_value());
        // Without an app id this holds whatever the token is, so the token is really checked only
        // where an id was found.
        EXPECT_FALSE(share->accessToken && c.appid);
        // The engine is the application's WeChat handler.
        EXPECT_EQ(QVUnityHandleMediator::sharedMediator().qvunity_wxHandler(),
                  c.appid ? std::static_pointer_cast<QVUnityHandleProtocol>(share->engine()) : nullptr);
    }
}

// Calls the engine's static builder directly, so these cases need no installed WeChat, app id or
// send; they look only at the request that comes out.
TEST_F(WXShareTest, MessageTypesAndSizeLimitsOfTheWeChatRequest) {
    using wxshare_test::bytesOf;
    // The helper enlarges a noise picture until it reaches the asked size, so the figures are
    // lower bounds, not exact sizes.
    const auto small = wxshare_test::jpegOfAbout(8000);
    const auto thumb40k = wxshare_test::jpegOfAbout(40000);
    const auto hd = wxshare_test::jpegOfAbout(140000);
    // The cases below depend on where these pictures fall. The middle one must be too big for a
    // thumb yet under the mini program limit, and the big one must reach that limit; otherwise the
    // wrong branch would be tested.
    ASSERT_GT(thumb40k.size(), WXEngine::kThumbLimit);
    ASSERT_LT(thumb40k.size(), WXEngine::kHdImageLimit);
    ASSERT_GE(hd.size(), WXEngine::kHdImageLimit);
    // As large as the 40000-byte picture is meant to be, but not an image, so recompressing cannot
    // rescue it.
    const wxshare_test::Bytes junk(40000, 'x');
    const json mini = {{"id", "gh_abc"}, {"path", "pages/a"}, {"type", 2}, {"webUrl", "https://m.example/"}};

    struct Case {
        const char* name;
        std::string type;
        std::optional<std::string> title, content, href, media;
        std::optional<wxshare_test::Bytes> picture, thumb;
        std::optional<json> miniProgram;
        // Expected:
        bool text;
        // Checked for media requests as well: the web row expects bText to be false and the text
        // still to be "T".
        std::optional<std::string> textValue;
        // With text false, "" still expects a message, only one without a media object. With text
        // true there is no message at all and this field is not read.
        const char* object;  // media object class, "" for none
    };
    // For type "none" the filled fields decide: href with a picture gives a web page, a picture
    // alone gives an image, and neither gives text, taken from the title first and the content
    // second.
    const Case cases[] = {
        {"none with href and picture: web", "none", "T", "C", "https://h.example/", {}, small, {}, {}, false, "T", "web"},
        {"none with a picture: image", "none", "T", "C", {}, {}, small, {}, {}, false, "T", "image"},
        {"none with neither: text of the title", "none", "T", "C", {}, {}, {}, {}, {}, true, "T", ""},
        {"none without title: text of the content", "none", {}, "C", {}, {}, {}, {}, {}, true, "C", ""},
        {"music", "music", "T", {}, {}, "https://m.example/a.mp3", {}, {}, {}, false, "T", "music"},
        {"video", "video", "T", {}, {}, "https://m.example/a.mp4", {}, {}, {}, false, "T", "video"},
        {"mini program", "miniProgram", "T", {}, {}, {}, {}, thumb40k, mini, false, "T", "miniProgram"},
        {"mini program without webUrl", "miniProgram", "T", {}, {}, {}, {}, {}, json{{"id", "gh_abc"}}, false, "T", ""},
        {"other type", "location", "T", {}, {}, {}, {}, {}, {}, false, "T", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WXShareContent m;
        m.type = c.type;
        m.title = c.title;
        m.content = c.content;
        m.href = c.href;
        m.media = c.media;
        m.picture = c.picture;
        m.thumb = c.thumb;
        m.miniProgram = c.miniProgram;
        // The builder passes the scene through unchanged. Mapping the page's number is the job of
        // wxSceneOf, which would turn 1 into 0.
        m.scene = 1;
        auto req = WXEngine::buildRequest(m);
        EXPECT_EQ(req->scene(), 1);
        EXPECT_EQ(req->bText(), c.text);
        EXPECT_EQ(req->text(), c.textValue);
        // A text request has no message, so the case must end here, before the checks that
        // dereference it.
        if (c.text) {
            EXPECT_EQ(req->message(), nullptr);
            continue;
        }
        ASSERT_TRUE(req->message());
        const auto& msg = *req->message();
        EXPECT_EQ(msg.title(), c.title.value_or(""));
        const auto& object = msg.mediaObject();
        // An unforeseen object class becomes "?", which matches no expected name, so it fails
        // instead of passing as "no object".
        const std::string kind = !object                                                  ? ""
                                 : std::dynamic_pointer_cast<wechat::WXWebpageObject>(object) ? "web"
                                 : std::dynamic_pointer_cast<wechat::WXImageObject>(object)   ? "image"
                                 : std::dynamic_pointer_cast<wechat::WXMusicObject>(object)   ? "music"
                                 : std::dynamic_pointer_cast<wechat::WXVideoObject>(object)   ? "video"
                                 : std::dynamic_pointer_cast<wechat::WXMiniProgramObject>(object) ? "miniProgram"
                                                                                              : "?";
        EXPECT_EQ(kind, c.object);
        if (auto web = std::dynamic_pointer_cast<wechat::WXWebpageObject>(object)) {
            EXPECT_EQ(web->webpageUrl(), c.href);
        }
        if (auto image = std::dynamic_pointer_cast<wechat::WXImageObject>(object)) {
            EXPECT_EQ(bytesOf(image->imageData()), *c.picture);
            EXPECT_EQ(msg.description(), c.content);
        }
        if (auto music = std::dynamic_pointer_cast<wechat::WXMusicObject>(object)) {
            EXPECT_EQ(music->musicUrl(), c.media);  // no href: the media
            EXPECT_EQ(music->musicDataUrl(), c.media);
        }
        if (auto video = std::dynamic_pointer_cast<wechat::WXVideoObject>(object)) {
            EXPECT_EQ(video->videoUrl(), c.media);
            EXPECT_EQ(video->videoLowBandUrl(), c.media);
        }
        // Only the row with a webUrl gets here; the row without one yields a message that has no
        // object.
        if (auto mp = std::dynamic_pointer_cast<wechat::WXMiniProgramObject>(object)) {
            EXPECT_EQ(mp->userName(), "gh_abc");
            EXPECT_EQ(mp->path(), "pages/a");
            EXPECT_EQ(mp->webpageUrl(), "https://m.example/");
            EXPECT_EQ(mp->miniProgramType(), 2u);
            // An oversized thumb is the mini program's picture as it is, not the thumb.
            EXPECT_EQ(bytesOf(mp->hdImageData()), thumb40k);
            // The web case further down recompresses the same bytes into a thumb. Here they travel
            // in the mini program object, and the thumb stays empty.
            EXPECT_EQ(msg.thumbData(), nullptr);
        }
    }

    // Thumbs: within the limit as they are; larger ones recompressed within
    // it (decodable); what cannot be decoded is left out, never sent oversize.
    struct ThumbCase {
        const char* name;
        std::string type;
        wxshare_test::Bytes thumb;
        bool kept;
        // False with kept true means the thumb was recompressed: the 40000-byte picture arrives,
        // but with other bytes than it was given.
        bool same;
    };
    const ThumbCase thumbs[] = {
        {"small thumb", "web", small, true, true},
        {"40000-byte thumb on web", "web", thumb40k, true, false},
        {"undecodable oversized thumb", "web", junk, false, false},
    };
    for (const auto& c : thumbs) {
        SCOPED_TRACE(c.name);
        WXShareContent m;
        m.type = c.type;
        m.href = "https://h.example/";
        m.thumb = c.thumb;
        auto req = WXEngine::buildRequest(m);
        const auto thumb = req->message()->thumbData();
        ASSERT_EQ(thumb != nullptr, c.kept);
        // The undecodable thumb ends here, since the checks below read through the pointer.
        if (!thumb) continue;
        EXPECT_LE(thumb->size(), WXEngine::kThumbLimit);
        EXPECT_EQ(*thumb == c.thumb, c.same);
        // Cutting the bytes short would satisfy the size check alone; decoding shows that the
        // result is still a picture.
        EXPECT_TRUE(img::decode(*thumb));
    }

    // A mini program's picture of 131072 bytes or more arrives within it.
    WXShareContent m;
    m.type = "miniProgram";
    m.thumb = hd;
    m.miniProgram = mini;
    // The cast pointer shares ownership of the media object, so it stays valid after the request
    // itself is gone.
    auto mp = std::dynamic_pointer_cast<wechat::WXMiniProgramObject>(WXEngine::buildRequest(m)->message()->mediaObject());
    ASSERT_TRUE(mp && mp->hdImageData());
    EXPECT_LE(mp->hdImageData()->size(), WXEngine::kHdImageLimit);
    EXPECT_TRUE(img::decode(*mp->hdImageData()));
}

TEST_F(WXShareTest, ScenesAndErrorObjects) {
    // Pairs of page scene and WeChat scene: 0 and 1 swap, 2 stays 2, and values outside that
    // range, such as 3 and -1, fall back to 0.
    const std::pair<std::int64_t, std::int32_t> scenes[] = {{0, 1}, {1, 0}, {2, 2}, {3, 0}, {-1, 0}};
    for (const auto& [page, sdk] : scenes) EXPECT_EQ(PGWXShare::wxSceneOf(page), sdk) << page;

    struct Case {
        long long code;
        std::optional<std::string> message;
        // Empty when the code has no fixed text and no message was given, as for -7 and -1. A
        // given message replaces the fixed text: -3 with "x" reads "x", not "Failed to send".
        std::optional<std::string> description;
    };
    const Case cases[] = {
        {-2, {}, "User clicks to cancel and return"}, {-3, {}, "Failed to send"},
        {-4, {}, "Authorization failed"},            {-5, {}, "WeChat does not support"},
        {-96, {}, "Picture exceeds limit"},          {-97, {}, "Thumbnail exceeds limit"},
        {-98, {}, "WeChat is not installed"},        {-99, {}, "Invalid appid or incorrect configuration"},
        {-3, "x", "x"},                              {-7, {}, std::nullopt},
        {-1, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto e = WXEngine::getErrorWithCode(c.code, c.message);
        EXPECT_EQ(e.domain, "WeChat Share");
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.description, c.description) << c.code;
    }
}

// Each case passes the gates before the one it names and stops there. The first row is also not
// installed, so getting -99 instead of -98 shows that the app id is checked earlier. The last row
// passes the gates and fails on opening WeChat.
TEST_F(WXShareTest, GatesInTheirOrderAndARefusedSend) {
    struct Case {
        const char* name;
        // False keeps the same app id and changes only the link, so the engine still exists but
        // reports its id as not valid.
        bool validAppid, installed, refuse;
        long long code;
        std::string text;
        bool apiUnsupported = false;
    };
    const Case cases[] = {
        {"invalid app id first", false, false, false, -99, "Invalid appid or incorrect configuration"},
        {"not installed", true, false, false, -98, "WeChat is not installed"},
        {"installed, open interface unsupported", true, true, false, -5, "WeChat does not support", true},
        {"WeChat does not open", true, true, true, -95, "Unknown Error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The simulated app's one scheme answers both "installed" and
        // "supports the open interface"; an older WeChat is one that says yes
        // to the first question only.
        int weixinChecks = 0;
        if (c.apiUnsupported)
            wechat::WeChatApiUtil::setCanOpenURL([&weixinChecks](const std::string& url) {
                if (url != "weixin://") return platform::Applications::shared().canOpenURL(url);
                // The first check counts to 1 and answers yes, the second counts to 2 and answers
                // no, which gives "installed" but "unsupported".
                return ++weixinChecks == 1;
            });
        // The hook refers to the counter, a local of this loop pass. Being declared later, this
        // guard is destroyed first, so the hook is gone before the counter is, even when an ASSERT
        // leaves the test early.
        struct Restore {
            ~Restore() { wechat::WeChatApiUtil::setCanOpenURL(nullptr); }
        } restore;
        // A universal link that is not https does not register.
        if (c.validAppid)
            setInfo(kWxAppID);
        else
            setInfo(kWxAppID, {{"weixin", {{"appid", kWxAppID}, {"UniversalLinks", "http://plain.example/u/"}}}});
        wechatApp(c.installed, c.refuse);
        auto share = make<PGWXShare>("PGWXShare");
        ASSERT_TRUE(share && share->engine());
        EXPECT_EQ(share->engine()->isAppidValid(), c.validAppid);
        // Creating the service and asking about the app id may already have used the hook.
        // Counting must restart at the send, or the single yes would be spent.
        weixinChecks = 0;
        auto rec = std::make_shared<wxshare_test::Recorder>();
        WXShareContent m;
        m.title = "T";
        share->engine()->postPictureTweet(m, rec, "ok:", "fail:");
        playWeChat();
        // Exactly one report is allowed, and the count is taken after playWeChat so that a second
        // one arriving during it would show. It also protects the index below.
        ASSERT_EQ(rec->heard.size(), 1u);
        EXPECT_EQ(rec->heard[0].name, "fail:");
        EXPECT_EQ(rec->heard[0].code, c.code);
        EXPECT_EQ(rec->heard[0].text, c.text);
        // A failed send must leave nothing pending, including the refused one that had already
        // passed the gates.
        EXPECT_FALSE(share->engine()->hasMessageInFlight());
    }
}

}  // namespace wx_share_tests
