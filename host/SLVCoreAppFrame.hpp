#pragma once
// A web-view frame and the model of its web engine.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/PGObject.hpp"
#include "platform/BoundedRecord.hpp"
#include "platform/HttpClient.hpp"
#include "platform/Views.hpp"
#include "platform/WebView.hpp"

class SLVCoreAppContext;
class SLVNView;

// Frame notifications (the object is the frame).
// Each key is a string equal to its own name.
#define SLV_NOTIFICATION_NAME(name) inline constexpr const char* name = #name
SLV_NOTIFICATION_NAME(SLVCoreAppFrameDidCloseNotificationKey);
SLV_NOTIFICATION_NAME(SLVCoreAppFrameDidLoadNotificationKey);
SLV_NOTIFICATION_NAME(SLVCoreAppFrameWillCloseNotificationKey);
SLV_NOTIFICATION_NAME(SLVCoreAppFrameDidShowNotificationKey);
SLV_NOTIFICATION_NAME(SLVCoreAppFrameDidHideNotificationKey);
SLV_NOTIFICATION_NAME(SLVCoreAppFrameTitleUpdaedNotificationKey);
SLV_NOTIFICATION_NAME(SLVCoreAppFrameWillLoadNotificationKey);
SLV_NOTIFICATION_NAME(SLVCoreAppFrameLoadFailedNotificationKey);
SLV_NOTIFICATION_NAME(SLVCoreAppFrameShowNotificationKey);
SLV_NOTIFICATION_NAME(SLVCoreAppFrameHideNotificationKey);
SLV_NOTIFICATION_NAME(SLVCoreAppFramePopGestureStartNotificationKey);
SLV_NOTIFICATION_NAME(SLVCoreAppFramePopGestureMoveNotificationKey);
SLV_NOTIFICATION_NAME(SLVCoreAppFramePopGestureEndNotificationKey);
SLV_NOTIFICATION_NAME(SLVCoreAppFrameMaskClickNotificationKey);
SLV_NOTIFICATION_NAME(SLVCoreAppFrameRecoveryEventName);
SLV_NOTIFICATION_NAME(SLVCoreAppFrameSlideBounceNotificationKey);
SLV_NOTIFICATION_NAME(H5CoreWebviewGroupSelectchanged);
SLV_NOTIFICATION_NAME(SLVCoreAppFrameRenderedNotificationKey);
SLV_NOTIFICATION_NAME(SLVCoreAppFrameResizeNotificationKey);
SLV_NOTIFICATION_NAME(SLVCoreAppFrameRenderingNotificationKey);
SLV_NOTIFICATION_NAME(SLVCoreAppFrameProgressChangeNotificationKey);
SLV_NOTIFICATION_NAME(SLVCoreAppFrameRefreshTableHeaderEndNotificationKey);
SLV_NOTIFICATION_NAME(SLVCoreAppFrameTitleNViewSearchInputChangedNotificationKey);
SLV_NOTIFICATION_NAME(SLVCoreAppFrameTitleNViewSearchInputConfirmedNotificationKey);
SLV_NOTIFICATION_NAME(SLVCoreAppFrameTitleNViewSearchInputClickedNotificationKey);
SLV_NOTIFICATION_NAME(SLVCoreAppFrameTitleNViewSearchInputFocusChangedNotificationKey);
SLV_NOTIFICATION_NAME(SLVCoreAppFrameOverrideUrlLoadingNotificationKey);
#undef SLV_NOTIFICATION_NAME

// A snapshot of a web view: 8-bit RGBA, rows packed top to bottom.
struct SLVSnapshot {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
    bool empty() const { return width <= 0 || height <= 0 || rgba.size() < std::size_t(width) * height * 4; }
    static SLVSnapshot filled(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                              std::uint8_t a = 255);
    void setPixel(int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255);
    // The small page image the headless engine keeps: opaque white (nothing
    // on the page), or white with content drawn in each third of its height.
    static constexpr int kPageWidth = 32;
    static constexpr int kPageHeight = 48;
    static SLVSnapshot blankPage();
    static SLVSnapshot drawnPage();
};

// Whether a document's text shows nothing: no text or element in its body
// once the head, scripts, styles and comments are left out.
bool documentBodyIsEmpty(const std::string& html);

// Regions of the pure-white check.
enum SLVWhiteCheckRegion { SLVWhiteCheckTop = 0, SLVWhiteCheckBottom = 1, SLVWhiteCheckCenter = 2, SLVWhiteCheckAll = 3 };
// Whether every pixel of the region (top, bottom or middle third, or the
// whole image for any other value) is opaque white. An empty image is white.
bool checkImageIsPureWhite(const SLVSnapshot& image, long long region);

// A frame's web engine: the platform's engine (loads, history, scripts
// answered by a responder the host or a test sets) with the frame's layout of
// it. The engine keeps a small image of the page in `snapshot`: white
// before the first load and for a page that shows nothing, drawn after any
// other finished load; a failed load keeps the image it had.
class SLVCoreWebEngine : public platform::WebEngine {
public:
    bool preventLayout = false;
    // The web view inside the frame.
    platform::CGRect qvWebFrame;
    bool webviewHidden = false;
    SLVSnapshot snapshot = SLVSnapshot::blankPage();
    // The page's scroll view, which holds native controls placed over the
    // page's content (made on first use).
    std::shared_ptr<platform::UIScrollView> scrollView() {
        if (!scrollView_) scrollView_ = std::make_shared<platform::UIScrollView>(qvWebFrame);
        return scrollView_;
    }

private:
    std::shared_ptr<platform::UIScrollView> scrollView_;
};

// Receives the hardware keys of a page frame.
class SLVCoreKeyEventDelegate {
public:
    virtual ~SLVCoreKeyEventDelegate() = default;
    virtual bool handleKeyEvent(int keyCode, const nlohmann::json& args) = 0;
    virtual bool canHandleKeyEvent(const std::string& name) = 0;
    virtual void handleWebviewLoaded() = 0;
};

class SLVCoreAppFrame : public PGObject {
public:
    SLVCoreAppFrame(std::string frameID, std::string name);

    const std::string& frameID() const { return frameID_; }
    const std::string& name() const { return name_; }       // "" when unnamed
    void setName(const std::string& name) { name_ = name; }
    // The frame's uuid as views know it (its frame id).
    const std::string& viewUUID() const { return frameID_; }

    nlohmann::json options = nlohmann::json::object();
    nlohmann::json userData = nlohmann::json::object();
    bool visible = false;
    bool closed = false;
    // The frame id of the page that opened this one ("" for the launch page).
    std::string openerID;
    std::string baseURL;
    // URL loaded when the frame is first shown (created without immediate loading).
    std::string pendingURL;

    // Placement: 0 nowhere yet, 1 top-level window, 2 child of a frame, 3 in a
    // group, 4 host-internal (never shown, hidden or closed by pages).
    int belongTo = 0;
    // 0 the launch page, 1 a page that may have a direct-page web view, 2 an
    // ordinary window, 4 excluded from synchronous evaluation.
    int kind = 2;
    std::string parent;                 // id of the parent frame, "" for none
    std::vector<std::string> children;  // ids of appended child frames
    bool hidden = false;
    bool inSuperview = false;
    bool hasSuperview() const { return inSuperview; }
    double duration = 0.3;              // default animation, seconds
    platform::CGRect frame = platform::UIScreen::mainScreen().bounds();
    // Listening page frame id → that page's callback id.
    std::map<std::string, std::string> callBackHash;
    bool preventLayout = false;
    bool isLoaded = false;
    std::string nvxInstanceId;          // native-rendered page instance ("" when none)
    bool needTouchEvent = false;
    bool isTitleNViewAppendStatusbarHeight = false;
    nlohmann::json mFavoriteOptions;    // null when unset
    nlohmann::json mShareOptions;
    std::string titleNViewSearchInputText;
    nlohmann::json pullToRefreshOptions;
    nlohmann::json bounceOptions;
    nlohmann::json softinputTemporary;
    std::string cssText;
    std::string cssFile;
    std::vector<std::string> preloadJsFiles;
    std::vector<nlohmann::json> overrideUrlRules;
    std::vector<nlohmann::json> overrideResourceRules;
    platform::BoundedRecord<nlohmann::json> receivedMessages;  // fireNvxMessage deliveries (the latest)

    std::weak_ptr<SLVCoreAppContext> appContext;
    std::shared_ptr<SLVCoreAppContext> appContextPtr() const { return appContext.lock(); }

    SLVCoreWebEngine& webEngine() { return engine_; }
    const SLVCoreWebEngine& webEngine() const { return engine_; }

    // Options and layout.
    void setOptions(const nlohmann::json& styles);
    nlohmann::json bulidJSOption() const;
    void setNeedsDisplay() { log("setNeedsDisplay"); }
    void setNeedsLayout() { log("setNeedsLayout"); }
    void layoutChildren() { log("layoutChildren"); }
    void layoutApplyOptions() { log("layoutApplyOptions"); }
    void NWindowShowSetOptionAnimationDestLayoutRect(const platform::CGRect& bounds);
    void setNViewSuperView(const std::shared_ptr<SLVCoreAppFrame>& child, bool replace);

    // Native views and child frames shown inside this frame.
    void appendNView(const std::shared_ptr<platform::UIView>& view, const std::string& key);
    void appendChildFrame(const std::shared_ptr<SLVCoreAppFrame>& child, const std::string& key);
    void appendFllowNView(const std::shared_ptr<platform::UIView>& view);
    bool removedNViewById(const std::string& viewId);
    bool removedNView(const std::shared_ptr<SLVCoreAppFrame>& child);
    std::vector<std::shared_ptr<platform::UIView>> allSubNViews() const;
    // Lays a native view of this page out in the frame's bounds.
    void layoutNView(const std::shared_ptr<platform::UIView>& view);
    std::vector<std::string> childrenIDs() const { return children; }
    // The frame's own view, parent of its native views.
    const std::shared_ptr<platform::UIView>& contentView() const { return view_; }

    // Content. Every navigation starts a load of the engine's URL that
    // finishes on the main loop (see startLoad).
    void loadPage(const std::string& url, const std::string& baseURL, const nlohmann::json& headers);
    // Navigates to `url` as a new history entry.
    void navigate(const std::string& url);
    void reload();
    void goBack();
    void goForward();
    // Loads text given as bytes in the charset `encodingName`; false (and
    // the load fails) when the bytes are not text in it.
    bool loadData(const std::string& data, const std::string& mimeType, const std::string& encodingName,
                  const std::string& baseURL);
    std::string docTitle() const { return engine_.title; }

    // Loads the engine's current URL. The "loading" notification and a first
    // progress go out at once; the load then completes on the main loop:
    //  - a local file (a path or file: URL; relative paths against the
    //    frame's base or the application's www folder), or a page of the
    //    host's loopback server (served from the www folder without a
    //    transfer), or about:blank: after kLocalLoadMs virtual milliseconds,
    //    loaded when the file exists, failed otherwise; a local file that,
    //    with its links resolved, lies outside the application's package and
    //    the pages' roots fails as a missing one;
    //  - another http(s) address: through the platform's HTTP client, with
    //    progress as bytes arrive; an HTTP status of 400 or more, or a
    //    transfer error, fails the load;
    //  - any other scheme fails.
    // The page's <title> becomes the frame's title. Stopping, a new load or
    // closing the frame drops the answer of a load in flight.
    void startLoad();
    static constexpr std::int64_t kLocalLoadMs = 20;
    // The parts of an absolute page address ("scheme://authority/path?query#...")
    // a load looks at; user info and the fragment are dropped. Unlike
    // platform::parseURLParts, the address must have "://", its port is read
    // as a number, an empty path reads as "/", and a relative address is no
    // page address (the frame resolves it against its base first).
    struct PageAddress {
        std::string scheme;  // lower case
        std::string host;    // lower case
        int port = -1;       // -1 when the address names none
        std::string path;    // "/" when empty; without query and fragment
        std::string query;
    };
    // nullopt for an address without "://" after a scheme, or whose port is
    // not one to five digits.
    static std::optional<PageAddress> parsePageAddress(const std::string& url);
    // The page finished loading: the page image is drawn (white for a
    // `document` whose body is empty, about:blank's among them; without
    // `document`, drawn), progress reaches 1, key delegates hear it, then the "loaded",
    // "rendering" and "rendered" notifications go out.
    void didFinishLoad(const std::optional<std::string>& document = std::nullopt);
    // The load failed: the load-failed notification goes out.
    void didFailLoad();
    void setDocTitle(const std::string& title);

    // How http(s) pages are fetched: the platform's HTTP client, or what a
    // test puts in its place (empty restores the client).
    using PageFetch =
        std::function<std::shared_ptr<platform::HttpTask>(platform::HttpRequest, platform::HttpCallbacks)>;
    static void setPageFetch(PageFetch fetch);

    // Key events.
    void addKeyEventDelegate(const std::shared_ptr<SLVCoreKeyEventDelegate>& delegate);
    void removeKeyEventDelegate(const SLVCoreKeyEventDelegate* delegate);
    // Offers a key to the delegates; true when one handled it.
    bool dispatchKeyEvent(int keyCode, const nlohmann::json& args);

    // Recorded drawing and chrome operations: {"op": name, "args": value}.
    void log(const std::string& op, nlohmann::json args = nullptr) {
        ops_.push_back({{"op", op}, {"args", std::move(args)}});
    }
    const std::vector<nlohmann::json>& ops() const { return ops_; }
    bool didOp(const std::string& op) const;

private:
    std::string frameID_;
    std::string name_;
    SLVCoreWebEngine engine_;
    std::shared_ptr<platform::UIView> view_;
    std::map<std::string, std::shared_ptr<platform::UIView>> nviews_;
    std::vector<std::weak_ptr<SLVCoreKeyEventDelegate>> keyDelegates_;
    platform::BoundedRecord<nlohmann::json> ops_;
    nlohmann::json pendingHeaders_;  // extra HTTP headers of the next load
    void postProgress(double progress);
    void finishLocalLoad(std::uint64_t loadID, bool found, const std::string& head);
};
