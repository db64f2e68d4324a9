/*
 * Takes a frame's page loads from address to outcome and keeps its native views, child frames and
 * key delegates. A load takes an id from the engine, announces itself, then looks for its document
 * in a file, in the folder behind the host's own server or over HTTP; text handed over directly
 * follows the same path. An outcome counts only while its id is still the current load's. Success
 * sets a white or striped snapshot, depending on whether the document's body is empty, and tells
 * delegates and observers; failure posts its own notification. checkImageIsPureWhite can tell the
 * two snapshots apart.
 */
#include "host/SLVCoreAppFrame.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "host/PTPathUtil.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVLocalServer.hpp"
#include "platform/AsciiText.hpp"
#include "platform/Bundle.hpp"
#include "platform/MainLoop.hpp"
#include "platform/NotificationCenter.hpp"
#include "platform/TextEncoding.hpp"

SLVSnapshot SLVSnapshot::filled(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                std::uint8_t a) {
    SLVSnapshot s;
    // A size that is not positive gives an empty snapshot, which checkImageIsPureWhite counts as
    // white.
    if (width <= 0 || height <= 0) return s;
    s.width = width;
    s.height = height;
    // Four bytes per pixel with no padding between rows; the cast comes first so that the product
    // is not computed in int.
    s.rgba.resize(std::size_t(width) * height * 4);
    for (std::size_t i = 0; i < s.rgba.size(); i += 4) {
        s.rgba[i] = r;
        s.rgba[i + 1] = g;
        s.rgba[i + 2] = b;
        s.rgba[i + 3] = a;
    }
    return s;
}

void SLVSnapshot::setPixel(int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    if (x < 0 || y < 0 || x >= width || y >= height || empty()) return;
    // With a width of 10, pixel (2, 1) starts at byte (1 * 10 + 2) * 4 = 48.
    std::uint8_t* p = rgba.data() + (std::size_t(y) * width + x) * 4;
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = a;
}

SLVSnapshot SLVSnapshot::blankPage() { return filled(kPageWidth, kPageHeight, 255, 255, 255); }

SLVSnapshot SLVSnapshot::drawnPage() {
    SLVSnapshot s = blankPage();
    // A line of dark "text" in the middle of each third.
    const int third = kPageHeight / 3;
    // Each band is two rows high: for a page height of 90, third is 30 and band 1 draws rows 44
    // and 45. A check limited to one third therefore still meets dark pixels.
    for (int band = 0; band < 3; ++band)
        for (int y = band * third + third / 2 - 1; y <= band * third + third / 2; ++y)
            for (int x = 4; x < kPageWidth - 4; ++x) s.setPixel(x, y, 40, 40, 40);
    return s;
}

namespace {

// Removes from lower-case `html` every element from `<name` to `</name>`
// (to the end when it is not closed).
void dropElements(std::string& lower, const std::string& name) {
    const std::string open = "<" + name;
    for (std::size_t at = lower.find(open); at != std::string::npos; at = lower.find(open, at)) {
        // "<header" is not "<head".
        const std::size_t after = at + open.size();
        if (after < lower.size() && lower[after] != '>' && lower[after] != '/' &&
            !std::isspace(static_cast<unsigned char>(lower[after]))) {
            // Resume after the longer name; staying at this position would find the same tag for
            // ever.
            at = after;
            continue;
        }
        const std::size_t close = lower.find("</" + name, after);
        // The cut includes the end tag's own '>', so "a<style>x</style>b" becomes "ab". If the end
        // tag or its '>' is missing, the rest of the text goes.
        std::size_t end = close == std::string::npos ? lower.size() : lower.find('>', close);
        end = end == std::string::npos ? lower.size() : end + 1;
        lower.erase(at, end - at);
    }
}

}  // namespace

// Works by elimination: comments and elements that draw nothing in the body are cut from a
// lower-case copy, and what remains may only be white space and the document's own tags.
// "<html><body> </body></html>" is empty, while a single "<p>" or one letter of text makes it not
// empty.
bool documentBodyIsEmpty(const std::string& html) {
    std::string lower = platform::asciiLower(html);
    // Comments go before the elements: an unclosed "<script" inside a comment would otherwise take
    // all the content after it along.
    for (std::size_t at = lower.find("<!--"); at != std::string::npos; at = lower.find("<!--", at)) {
        const std::size_t end = lower.find("-->", at);
        const std::size_t stop = end == std::string::npos ? lower.size() : end + 3;
        lower.erase(at, stop - at);
    }
    for (const char* name : {"head", "script", "style", "title"}) dropElements(lower, name);
    // What is left: the document's own tags and the body's content.
    static const char* const kFrameTags[] = {"!doctype", "html", "/html", "body", "/body"};
    for (std::size_t i = 0; i < lower.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(lower[i]);
        if (std::isspace(c)) continue;
        if (c != '<') return false;
        const std::size_t end = lower.find('>', i);
        // A '<' that is never closed counts as content.
        if (end == std::string::npos) return false;
        const std::string inside = lower.substr(i + 1, end - i - 1);
        // The name ends at the first white space, so a body tag with attributes still compares as
        // "body".
        const std::string tag = inside.substr(0, inside.find_first_of(" \t\r\n"));
        if (std::find(std::begin(kFrameTags), std::end(kFrameTags), tag) == std::end(kFrameTags)) return false;
        i = end;
    }
    return true;
}

bool checkImageIsPureWhite(const SLVSnapshot& image, long long region) {
    if (image.empty()) return true;
    const int h = image.height;
    // For 100 rows, third is 33: the top is rows 0 to 32, the centre 33 to 66 and the bottom 67 to
    // 99. Under three rows third is 0, and the lower bound of 1 still leaves the top and bottom
    // checks a row to read.
    const int third = h / 3;
    int first = 0, last = h;  // rows [first, last)
    switch (region) {
    case SLVWhiteCheckTop: last = std::max(third, 1); break;
    case SLVWhiteCheckBottom: first = h - std::max(third, 1); break;
    case SLVWhiteCheckCenter:
        first = third;
        last = std::max(h - third, first + 1);
        break;
    // Any other region value checks the whole image.
    default: break;
    }
    const std::size_t rowBytes = std::size_t(image.width) * 4;
    // One white row compared against each row of the region.
    static thread_local std::vector<std::uint8_t> white;
    // The buffer only grows and is kept per thread, so repeated checks do not allocate again; a
    // narrower image compares against its first rowBytes bytes.
    if (white.size() < rowBytes) white.assign(rowBytes, 0xFF);
    const std::uint8_t* base = image.rgba.data();
    for (int y = first; y < last; ++y)
        if (std::memcmp(base + std::size_t(y) * rowBytes, white.data(), rowBytes) != 0) return false;
    return true;
}

SLVCoreAppFrame::SLVCoreAppFrame(std::string frameID, std::string name)
    : frameID_(std::move(frameID)), name_(std::move(name)), view_(std::make_shared<platform::UIView>()) {
    engine_.qvWebFrame = platform::CGRectMake(0, 0, frame.size.width, frame.size.height);
}

void SLVCoreAppFrame::setOptions(const nlohmann::json& styles) {
    if (!styles.is_object()) return;
    if (!options.is_object()) options = nlohmann::json::object();
    // The merge is one level deep: a nested object replaces the old one whole, and a null value is
    // stored rather than removing its key.
    for (auto it = styles.begin(); it != styles.end(); ++it) options[it.key()] = it.value();
}

nlohmann::json SLVCoreAppFrame::bulidJSOption() const {
    nlohmann::json o = options.is_object() ? options : nlohmann::json::object();
    // Written after the copied options so that the frame's own identity wins over a style key of
    // the same name.
    o["uuid"] = frameID_;
    if (!name_.empty()) o["id"] = name_;
    return o;
}

void SLVCoreAppFrame::NWindowShowSetOptionAnimationDestLayoutRect(const platform::CGRect& bounds) {
    log("NWindowShowSetOptionAnimationDestLayoutRect",
        {bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height});
}

void SLVCoreAppFrame::setNViewSuperView(const std::shared_ptr<SLVCoreAppFrame>& child, bool replace) {
    // Only logs the request; the parent and child fields are changed by appendChildFrame and
    // removedNView.
    log("setNViewSuperView", {{"child", child ? child->frameID() : ""}, {"replace", replace}});
}

void SLVCoreAppFrame::appendNView(const std::shared_ptr<platform::UIView>& view, const std::string& key) {
    if (!view) return;
    view_->addSubview(view);
    nviews_[key] = view;
}

void SLVCoreAppFrame::appendChildFrame(const std::shared_ptr<SLVCoreAppFrame>& child, const std::string& key) {
    // A frame cannot be its own child.
    if (!child || child.get() == this) return;
    child->parent = frameID_;
    child->belongTo = 2;
    child->inSuperview = true;
    child->visible = !child->hidden;
    // Only ids are kept, so the list does not keep a child alive. Appending a child again
    // refreshes its state without listing it twice.
    if (std::find(children.begin(), children.end(), child->frameID()) == children.end())
        children.push_back(child->frameID());
}

// Attached without a key: removedNViewById cannot find this view and allSubNViews does not list
// it.
void SLVCoreAppFrame::appendFllowNView(const std::shared_ptr<platform::UIView>& view) {
    if (!view) return;
    view_->addSubview(view);
}

bool SLVCoreAppFrame::removedNViewById(const std::string& viewId) {
    auto it = nviews_.find(viewId);
    if (it == nviews_.end()) return false;
    it->second->removeFromSuperview();
    nviews_.erase(it);
    return true;
}

bool SLVCoreAppFrame::removedNView(const std::shared_ptr<SLVCoreAppFrame>& child) {
    if (!child) return false;
    auto it = std::find(children.begin(), children.end(), child->frameID());
    // A frame that is not in this list stays untouched, so the child of another parent keeps its
    // links.
    if (it == children.end()) return false;
    children.erase(it);
    child->parent.clear();
    child->inSuperview = false;
    child->visible = false;
    child->belongTo = 0;
    return true;
}

std::vector<std::shared_ptr<platform::UIView>> SLVCoreAppFrame::allSubNViews() const {
    std::vector<std::shared_ptr<platform::UIView>> out;
    for (const auto& [k, v] : nviews_)
        if (v->superview().get() == view_.get()) out.push_back(v);
    return out;
}

void SLVCoreAppFrame::loadPage(const std::string& url, const std::string& baseURL, const nlohmann::json& headers) {
    log("loadPage", {{"url", url}, {"base", baseURL}, {"headers", headers}});
    // Must be set before navigate, because startLoad takes the headers during that call.
    pendingHeaders_ = headers;
    navigate(url);
}

void SLVCoreAppFrame::navigate(const std::string& url) {
    engine_.loadURL(url);
    startLoad();
}

void SLVCoreAppFrame::reload() {
    engine_.reload();
    if (!engine_.url().empty()) startLoad();
}

void SLVCoreAppFrame::goBack() {
    // A changed load count is the sign that the history moved; without it no load is started and
    // no notification is posted. goForward works the same way.
    const auto before = engine_.loadCount();
    engine_.goBack();
    if (engine_.loadCount() != before) startLoad();
}

void SLVCoreAppFrame::goForward() {
    const auto before = engine_.loadCount();
    engine_.goForward();
    if (engine_.loadCount() != before) startLoad();
}

// Follows the course of startLoad for a document handed over as data: it takes a load id,
// announces the load and ends in finishLocalLoad after kLocalLoadMs. The result only says whether
// the data could be decoded; when it could not, the load still ends later in didFailLoad.
bool SLVCoreAppFrame::loadData(const std::string& data, const std::string& mimeType, const std::string& encodingName,
                               const std::string& baseURL) {
    isLoaded = false;
    const std::uint64_t id = engine_.beginLoad();
    const bool decoded = engine_.loadData({data, mimeType, encodingName, baseURL, {}, false});
    platform::NotificationCenter::defaultCenter().post(SLVCoreAppFrameWillLoadNotificationKey, this);
    std::string head = decoded ? engine_.dataLoads().back().text.substr(0, 64 * 1024) : std::string();
    std::weak_ptr<platform::Object> weak = weak_from_this();
    if (weak.expired()) return decoded;
    // Holds the frame weakly and carries the load id, so the timer does nothing if the frame is
    // gone or has moved on to another load.
    platform::MainLoop::shared().after(kLocalLoadMs, [weak, id, decoded, head = std::move(head)] {
        auto self = std::dynamic_pointer_cast<SLVCoreAppFrame>(weak.lock());
        if (self) self->finishLocalLoad(id, decoded, head);
    });
    return decoded;
}

namespace {

// Guards the fetch function that setPageFetch replaces and startLoad copies.
std::mutex g_fetchMutex;
SLVCoreAppFrame::PageFetch& pageFetch() {
    // Allocated once and never freed, so it stays valid for code still running while static
    // objects are destroyed at exit.
    static auto* fetch = new SLVCoreAppFrame::PageFetch();
    return *fetch;
}

// The first <title> of a document's text, trimmed; "" when there is none.
std::string titleOf(const std::string& html) {
    // Tags are searched in the lower-case copy but the title is cut from the original, which
    // relies on both having the same offsets. "<TITLE> Hi </TITLE>" gives "Hi".
    const std::string lower = platform::asciiLower(html);
    auto open = lower.find("<title");
    if (open == std::string::npos) return "";
    auto start = lower.find('>', open);
    if (start == std::string::npos) return "";
    auto end = lower.find("</title", ++start);
    if (end == std::string::npos) return "";
    std::string t = html.substr(start, end - start);
    const char* space = " \t\r\n";
    auto b = t.find_first_not_of(space);
    if (b == std::string::npos) return "";
    return t.substr(b, t.find_last_not_of(space) - b + 1);
}

// A file URL's path with its %XX escapes read; nullopt for a malformed
// escape or an escaped NUL.
std::optional<std::string> percentDecoded(const std::string& s) {
    auto out = platform::percentDecode(s);
    // System calls end a path at a NUL, so a path containing one would open a different file from
    // the one that was checked.
    if (!out || out->find('\0') != std::string::npos) return std::nullopt;
    return out;
}

// The first bytes of a regular file (enough for its title), or nullopt when
// it is not one or cannot be read.
std::optional<std::string> readHead(const std::filesystem::path& path) {
    std::error_code ec;
    // The error code overload reports a missing or unreadable path as false instead of throwing;
    // folders are refused here too.
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string head(64 * 1024, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // Cuts the zero padding down to what was read. An empty file gives an empty string, which
    // still counts as found, unlike nullopt.
    head.resize(static_cast<std::size_t>(in.gcount()));
    return head;
}

// The file a window may show for a file path: the path with its links
// resolved, when that lies under the application's package or a folder the
// pages may read (their roots), as a phone's web view reads only what the
// application grants; nullopt anywhere else.
std::optional<std::filesystem::path> loadableFile(const std::string& path,
                                                  const std::shared_ptr<SLVCoreAppContext>& app) {
    if (path.empty() || path[0] != '/') return std::nullopt;
    // The resolved form is both checked and returned, so the file opened later is the one the
    // rules were applied to.
    const std::string resolved = PTPathUtil::resolvedPath(path);
    if (PTPathUtil::allowsReadPath(resolved, app)) return resolved;
    const auto& package = platform::Bundle::mainBundle().path();
    // An empty package path is no root to compare with, so it grants nothing.
    if (!package.empty() && PTPathUtil::isInside(resolved, package.string())) return resolved;
    return std::nullopt;
}

bool isLoopbackServer(const SLVCoreAppFrame::PageAddress& u) {
    if (u.scheme != "http" || (u.host != "127.0.0.1" && u.host != "localhost")) return false;
    // A negative port means that the address named none, which for http is 80.
    const int port = u.port < 0 ? 80 : u.port;
    auto& server = SLVLocalServer::shared();
    // A bound port of 0 is not compared, so an address with an explicit port 0 cannot match
    // through it.
    return port == server.port() || (server.boundPort() != 0 && port == server.boundPort());
}

}  // namespace

std::optional<SLVCoreAppFrame::PageAddress> SLVCoreAppFrame::parsePageAddress(const std::string& url) {
    auto colon = url.find("://");
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    PageAddress p;
    p.scheme = platform::asciiLower(url.substr(0, colon));
    std::string rest = url.substr(colon + 3);
    // The fragment goes first, since a '?' inside it does not start a query. Both go before the
    // search for '/', since a query may contain slashes.
    auto cut = rest.find('#');
    if (cut != std::string::npos) rest.erase(cut);
    cut = rest.find('?');
    if (cut != std::string::npos) {
        p.query = rest.substr(cut + 1);
        rest.erase(cut);
    }
    auto slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    p.path = slash == std::string::npos ? "/" : rest.substr(slash);
    if (auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    // A bracketed IPv6 host has colons of its own that must not be read as the start of a port, so
    // such an authority is kept whole.
    if (auto pc = authority.rfind(':'); pc != std::string::npos && authority.find(']') == std::string::npos) {
        const std::string digits = authority.substr(pc + 1);
        authority.erase(pc);
        // The limit of five digits also keeps stoi within the range of int. "host:" with nothing
        // after the colon is refused.
        if (digits.empty() || digits.size() > 5 ||
            !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
            return std::nullopt;
        p.port = std::stoi(digits);
    }
    p.host = platform::asciiLower(authority);
    return p;
}

// Replaces how later HTTP loads are fetched; an empty function goes back to the shared client.
void SLVCoreAppFrame::setPageFetch(PageFetch fetch) {
    std::lock_guard lock(g_fetchMutex);
    pageFetch() = std::move(fetch);
}

void SLVCoreAppFrame::postProgress(double progress) {
    platform::NotificationCenter::defaultCenter().post(SLVCoreAppFrameProgressChangeNotificationKey, this,
                                                       {{"progress", progress}});
}

// Runs one load of the engine's current address. The local branches only schedule their outcome
// through finishLater, and the last one hands the request to a transfer whose callbacks finish it.
// Since notifications run other code in the middle, the load id is tested again after each one.
void SLVCoreAppFrame::startLoad() {
    isLoaded = false;
    const std::uint64_t id = engine_.beginLoad();
    // The headers serve this load alone. They are taken before the notification, so a load started
    // by a listener does not inherit them.
    nlohmann::json headers = std::move(pendingHeaders_);
    pendingHeaders_ = nullptr;
    const std::string url = engine_.url();
    auto& center = platform::NotificationCenter::defaultCenter();
    center.post(SLVCoreAppFrameWillLoadNotificationKey, this);
    if (!engine_.isCurrentLoad(id)) return;  // a listener stopped or replaced it
    postProgress(0.1);
    if (!engine_.isCurrentLoad(id)) return;

    std::weak_ptr<platform::Object> weak = weak_from_this();
    if (weak.expired()) return;  // a frame nobody owns cannot be answered later
    // Even an outcome known at once is reported through the main loop, so a local page does not
    // finish inside the call that started it.
    auto finishLater = [weak, id](bool found, std::string head) {
        platform::MainLoop::shared().after(kLocalLoadMs, [weak, id, found, head = std::move(head)] {
            auto self = std::dynamic_pointer_cast<SLVCoreAppFrame>(weak.lock());
            if (self) self->finishLocalLoad(id, found, head);
        });
    };

    auto app = appContextPtr();
    const std::filesystem::path www = app ? app->appInfo().wwwPath : std::filesystem::path();
    if (url == "about:blank") {
        finishLater(true, "");  // an empty document: nothing drawn
        return;
    }
    // A relative address is read against the frame's base (a URL or a folder),
    // else against the application's www folder.
    std::string target = url;
    // An address starting with '/' is not treated as relative; it goes on as an absolute file
    // path.
    if (!parsePageAddress(url) && !url.empty() && url[0] != '/') {
        if (parsePageAddress(baseURL)) {
            std::string base = baseURL.substr(0, baseURL.find_first_of("?#"));
            base.erase(base.rfind('/') + 1);
            target = base + url;
        } else {
            target = ((baseURL.empty() ? www : std::filesystem::path(baseURL)) / url).string();
        }
    }
    auto parts = parsePageAddress(target);
    if (!parts || parts->scheme == "file") {
        std::string path = target;
        if (parts) {
            auto decoded = percentDecoded(parts->path);
            // Only an empty host or "localhost" means this device, so a file URL naming another
            // host fails.
            if (!decoded || (!parts->host.empty() && parts->host != "localhost")) {
                finishLater(false, "");
                return;
            }
            path = *decoded;
        } else {
            // A plain path is taken literally: its query and fragment are cut, but "%20" stays
            // three characters.
            auto cut = path.find_first_of("?#");
            if (cut != std::string::npos) path.erase(cut);
        }
        // Elsewhere than the application's folders it fails as a missing file.
        auto file = loadableFile(path, app);
        auto head = file ? readHead(*file) : std::nullopt;
        finishLater(head.has_value(), head.value_or(""));
        return;
    }
    if (isLoopbackServer(*parts)) {
        // The host's own server serves the www folder: read it from there.
        if (parts->path == SLVLocalServer::kShortcutPath) {
            auto page = SLVLocalServer::shortcutPage(parts->query);
            finishLater(page.has_value(), page.value_or(""));
            return;
        }
        auto file = www.empty() ? std::nullopt : SLVLocalServer::containedFile(www, parts->path);
        auto head = file ? readHead(*file) : std::nullopt;
        finishLater(head.has_value(), head.value_or(""));
        return;
    }
    // No other scheme can be loaded; it ends like a missing file.
    if (parts->scheme != "http" && parts->scheme != "https") {
        finishLater(false, "");
        return;
    }

    platform::HttpRequest request;
    request.url = target;
    if (headers.is_object())
        for (auto it = headers.begin(); it != headers.end(); ++it)
            if (it->is_string()) request.headers.emplace_back(it.key(), it->get<std::string>());
    // Only the head of the page is kept (for its title); the rest streams past.
    struct Transfer {
        std::string head;
        // Starts at the 0.1 already posted above, so the first step reported is at least 0.2.
        double lastProgress = 0.1;
    };
    auto transfer = std::make_shared<Transfer>();
    // onProgress and onComplete ask this first, because the frame may be destroyed, closed or busy
    // with another load by then; null tells them to do nothing.
    auto current = [weak, id]() -> std::shared_ptr<SLVCoreAppFrame> {
        auto self = std::dynamic_pointer_cast<SLVCoreAppFrame>(weak.lock());
        return self && !self->closed && self->engine_.isCurrentLoad(id) ? self : nullptr;
    };
    platform::HttpCallbacks callbacks;
    callbacks.deliverOnMain = true;
    callbacks.onData = [transfer](const std::uint8_t* data, std::size_t size) {
        // The room shrinks to 0 at 64 KB (65,536 bytes): with 65,000 bytes held, a chunk of 1,000
        // adds 536, and later chunks add nothing.
        const std::size_t room = 64 * 1024 - std::min<std::size_t>(transfer->head.size(), 64 * 1024);
        transfer->head.append(reinterpret_cast<const char*>(data), std::min(room, size));
    };
    callbacks.onProgress = [current, transfer](std::int64_t received, std::int64_t expected) {
        auto self = current();
        // Without a known length there is no fraction to report.
        if (!self || expected <= 0) return;
        // The transfer covers 0.1 to 0.9, so 50 of 100 bytes gives 0.5; didFinishLoad posts the
        // final 1.0. The min keeps the value at 0.9 when more arrives than was expected.
        const double p = 0.1 + 0.8 * static_cast<double>(std::min(received, expected)) / static_cast<double>(expected);
        if (p - transfer->lastProgress < 0.1) return;  // a few steps per page, not one per chunk
        transfer->lastProgress = p;
        self->postProgress(p);
    };
    callbacks.onComplete = [current, transfer](const platform::HttpResponse& response) {
        auto self = current();
        if (!self) return;
        // Cleared before any listener runs, so the transfer of a load that a listener starts is
        // not wiped out.
        self->engine_.setTransfer(nullptr);
        if (!response.error.empty() || response.statusCode >= 400 || response.statusCode == 0) {
            self->didFailLoad();
            return;
        }
        const std::string title = titleOf(transfer->head);
        if (!title.empty()) self->setDocTitle(title);
        if (current()) self->didFinishLoad(transfer->head);  // unless a title listener stopped it
    };
    PageFetch fetch;
    {
        std::lock_guard lock(g_fetchMutex);
        // Copied under the lock but called outside it, so a fetch function may itself call
        // setPageFetch without a deadlock.
        fetch = pageFetch();
    }
    auto task = fetch ? fetch(std::move(request), std::move(callbacks))
                      : platform::HttpClient::shared().start(std::move(request), std::move(callbacks));
    // If the load was replaced while its transfer was being started, the task is cancelled instead
    // of overwriting the transfer of the newer load.
    if (engine_.isCurrentLoad(id)) engine_.setTransfer(std::move(task));
    else if (task) task->cancel();
}

// The common end of file, local server and data loads, called from the main loop. A closed frame
// or an outdated id ends here without a notification.
void SLVCoreAppFrame::finishLocalLoad(std::uint64_t loadID, bool found, const std::string& head) {
    if (closed || !engine_.isCurrentLoad(loadID)) return;
    if (!found) {
        didFailLoad();
        return;
    }
    const std::string title = titleOf(head);
    if (!title.empty()) setDocTitle(title);
    // setDocTitle runs listeners, which may close the frame or start another load, so both are
    // tested again.
    if (!closed && engine_.isCurrentLoad(loadID)) didFinishLoad(head);
}

void SLVCoreAppFrame::didFinishLoad(const std::optional<std::string>& document) {
    // about:blank comes as an empty document.
    const bool blank = document && documentBodyIsEmpty(*document);
    engine_.snapshot = blank ? SLVSnapshot::blankPage() : SLVSnapshot::drawnPage();
    if (engine_.loading) postProgress(1.0);
    // Set before the delegates and observers below run, so they find the frame loaded; the
    // progress observers above still see it as false.
    isLoaded = true;
    engine_.endLoad();
    // Loops over a copy, because a delegate may add or remove delegates during its call, which
    // would invalidate the iterators. Delegates already destroyed fail to lock and are skipped.
    auto delegates = keyDelegates_;
    for (const auto& w : delegates)
        if (auto d = w.lock()) d->handleWebviewLoaded();
    auto& center = platform::NotificationCenter::defaultCenter();
    center.post(SLVCoreAppFrameDidLoadNotificationKey, this);
    center.post(SLVCoreAppFrameRenderingNotificationKey, this);
    center.post(SLVCoreAppFrameRenderedNotificationKey, this);
}

void SLVCoreAppFrame::didFailLoad() {
    isLoaded = false;
    // The load is ended before the notification, so a listener can start a new one without it
    // being ended here.
    engine_.endLoad();
    platform::NotificationCenter::defaultCenter().post(SLVCoreAppFrameLoadFailedNotificationKey, this);
}

void SLVCoreAppFrame::setDocTitle(const std::string& title) {
    // Stored first, so that observers read the new title.
    engine_.title = title;
    platform::NotificationCenter::defaultCenter().post(SLVCoreAppFrameTitleUpdaedNotificationKey, this);
}

void SLVCoreAppFrame::addKeyEventDelegate(const std::shared_ptr<SLVCoreKeyEventDelegate>& delegate) {
    if (!delegate) return;
    // A delegate added twice is kept once and so hears each event once.
    for (const auto& w : keyDelegates_)
        if (w.lock() == delegate) return;
    keyDelegates_.push_back(delegate);
}

void SLVCoreAppFrame::removeKeyEventDelegate(const SLVCoreKeyEventDelegate* delegate) {
    keyDelegates_.erase(std::remove_if(keyDelegates_.begin(), keyDelegates_.end(),
                                       [delegate](const auto& w) {
                                           auto d = w.lock();
                                           // Entries whose delegate is gone are swept out as well.
                                           // The raw pointer is only compared, so a delegate may
                                           // call this from its own destructor, when its weak
                                           // pointer has already expired.
                                           return !d || d.get() == delegate;
                                       }),
                        keyDelegates_.end());
}

bool SLVCoreAppFrame::dispatchKeyEvent(int keyCode, const nlohmann::json& args) {
    auto delegates = keyDelegates_;
    // Delegates are asked in the order they were added, and the first to return true keeps the
    // event from the rest. The copy allows changes to the list meanwhile.
    for (const auto& w : delegates)
        if (auto d = w.lock(); d && d->handleKeyEvent(keyCode, args)) return true;
    return false;
}

bool SLVCoreAppFrame::didOp(const std::string& op) const {
    // An entry without an "op" member reads as an empty name, so it matches only an empty `op`.
    return std::any_of(ops_.begin(), ops_.end(), [&](const nlohmann::json& o) { return o.value("op", "") == op; });
}
