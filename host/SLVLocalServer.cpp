/*
 * Runs a small loopback HTTP server that answers the shortcut page and files below one folder.
 * start registers the handlers, binds the port, launches the listening thread and publishes the
 * port if this is the shared instance; stop undoes this in reverse and joins the thread. The mutex
 * guards the settings, the last error and impl_, whose presence means running. The request
 * handlers call static functions and never take that mutex, so they can run while start or a
 * getter holds it.
 */
#include "host/SLVLocalServer.hpp"

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "host/PGPluginParamHelper.hpp"
#include "host/SLVLog.hpp"
#include "platform/AsciiText.hpp"
#include "platform/HttpClient.hpp"

namespace fs = std::filesystem;

namespace {

// Escapes one character at a time, so the ampersands it writes are not escaped again. Both quote
// characters are covered because shortcutPage puts the result inside attributes as well as in
// text.
std::string htmlEscape(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// A missing key and a value that is not a string both give an empty string, so callers need one
// test for absence.
std::string textOf(const nlohmann::json& request, const char* key) {
    auto it = request.find(key);
    return it != request.end() && it->is_string() ? it->get<std::string>() : std::string();
}

const char* contentTypeFor(const fs::path& file) {
    static const std::map<std::string, const char*> types = {
        {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
        {".json", "application/json"}, {".txt", "text/plain; charset=utf-8"},
        {".xml", "application/xml"}, {".svg", "image/svg+xml"},
        {".png", "image/png"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"},
        {".gif", "image/gif"}, {".webp", "image/webp"}, {".ico", "image/x-icon"},
        {".mp3", "audio/mpeg"}, {".mp4", "video/mp4"}, {".woff", "font/woff"}, {".woff2", "font/woff2"}};
    // The table holds lower-case extensions, so the file's own is lowered first: "LOGO.PNG" is
    // served as image/png.
    auto it = types.find(platform::asciiLower(file.extension().string()));
    return it == types.end() ? "application/octet-stream" : it->second;
}

void log(const std::string& text) { SLVLOG::shared().write("[LocalServer] " + text); }

}  // namespace

// The listening thread uses the server by address, so an Impl has to stay in place until that
// thread is joined. The ended flag is shared with the thread, which sets it when the loop returns,
// even if that is because listening failed.
struct SLVLocalServer::Impl {
    httplib::Server server;
    std::thread thread;
    fs::path root;
    int port = 0;
    std::shared_ptr<std::atomic<bool>> listenEnded = std::make_shared<std::atomic<bool>>(false);
};

SLVLocalServer::SLVLocalServer() = default;
SLVLocalServer::~SLVLocalServer() { stop(); }

SLVLocalServer& SLVLocalServer::shared() {
    // Allocated once and never deleted, so its destructor does not run at process exit, and late
    // callers still find a live object.
    static auto* s = new SLVLocalServer();
    return *s;
}

void SLVLocalServer::setStartsWithEngine(bool flag) {
    std::lock_guard lock(mutex_);
    startsWithEngine_ = flag;
}

bool SLVLocalServer::startsWithEngine() const {
    std::lock_guard lock(mutex_);
    return startsWithEngine_;
}

// Takes effect at the next start; a running server keeps the port it bound.
void SLVLocalServer::setPort(int port) {
    std::lock_guard lock(mutex_);
    port_ = port;
}

int SLVLocalServer::port() const {
    std::lock_guard lock(mutex_);
    return port_;
}

// Builds the page from the still escaped query. For the decoded text {"appid":"a1"} the name is
// missing, so "a1" serves as title and heading too, and no icon link is written.
std::optional<std::string> SLVLocalServer::shortcutPage(const std::string& escapedQuery) {
    auto text = platform::percentDecode(escapedQuery);
    if (!text) return std::nullopt;
    // With exceptions turned off, bad JSON yields a discarded value, which the object test below
    // refuses along with arrays and plain values.
    auto request = nlohmann::json::parse(*text, nullptr, false);
    if (!request.is_object()) return std::nullopt;
    const std::string appid = textOf(request, "appid");
    std::string name = textOf(request, "name");
    if (name.empty()) name = appid;
    const std::string icon = textOf(request, "icon");

    std::string page =
        "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<meta name=\"apple-mobile-web-app-capable\" content=\"yes\">\n"
        "<meta name=\"apple-mobile-web-app-title\" content=\"" + htmlEscape(name) + "\">\n";
    if (!icon.empty()) page += "<link rel=\"apple-touch-icon\" href=\"" + htmlEscape(icon) + "\">\n";
    page += "<title>" + htmlEscape(name) + "</title>\n</head>\n<body data-appid=\"" + htmlEscape(appid) + "\"";
    // Only the boolean true asks for a stream; any other value counts as absent.
    if (PGPluginParamHelper::getBoolFromDict(request, "stream").value_or(false)) page += " data-stream=\"true\"";
    page += ">\n<h1>" + htmlEscape(name) +
            "</h1>\n<p>Tap the Share button, then \"Add to Home Screen\".</p>\n</body>\n</html>\n";
    return page;
}

// Checks the path twice: first as text, then after the file system has resolved it. Any failure
// gives nullopt, which the handler answers with 404.
std::optional<fs::path> SLVLocalServer::containedFile(const fs::path& root, const std::string& requestPath) {
    if (root.empty() || requestPath.empty() || requestPath[0] != '/') return std::nullopt;
    if (requestPath.find('\0') != std::string::npos || requestPath.find('\\') != std::string::npos) return std::nullopt;
    // Normalising folds inner steps: "/a/../b.txt" becomes "b.txt" and passes, while "/../b.txt"
    // keeps its leading ".." and is refused below.
    const fs::path relative = fs::path(requestPath.substr(1)).lexically_normal();
    if (relative.empty() || relative.is_absolute() || *relative.begin() == "..") return std::nullopt;
    std::error_code ec;
    const fs::path base = fs::canonical(root, ec);
    if (ec) return std::nullopt;
    // Resolves links too: a link inside the folder that points out of it is refused.
    const fs::path file = fs::canonical(base / relative, ec);
    if (ec) return std::nullopt;
    // Both paths are canonical here, so comparing their text is meaningful. With base /srv/www,
    // the file /srv/other/x gives "../other/x" and is refused; the folder itself gives ".".
    const fs::path inside = file.lexically_relative(base);
    if (inside.empty() || inside == "." || *inside.begin() == "..") return std::nullopt;
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    return file;
}

// Holds the lock until the server is listening or has failed, so two callers cannot both start
// one. impl_ is set only on success, which leaves a failed start free to be tried again.
bool SLVLocalServer::start(const fs::path& wwwRoot) {
    std::lock_guard lock(mutex_);
    if (impl_) return true;
    auto impl = std::make_unique<Impl>();
    impl->root = wwwRoot;
    auto& server = impl->server;
    server.new_task_queue = [] { return new httplib::ThreadPool(2); };
    // Address reuse only: with port sharing a second server would bind the
    // same port and take half of its connections.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });

    server.Get(kShortcutPath, [](const httplib::Request& req, httplib::Response& res) {
        // Takes the query from the raw target because shortcutPage does the decoding. Decoding it
        // here as well would turn an escaped percent sign into the start of a new escape.
        const auto q = req.target.find('?');
        auto page = shortcutPage(q == std::string::npos ? std::string() : req.target.substr(q + 1));
        if (!page) {
            res.status = 400;
            res.set_content("bad shortcut request\n", "text/plain; charset=utf-8");
            return;
        }
        res.set_content(*page, "text/html; charset=utf-8");
    });
    const fs::path root = wwwRoot;
    // This pattern matches the shortcut path too. Handlers are tried in the order they were
    // registered, so it must come after the shortcut one.
    server.Get(R"(/.*)", [root](const httplib::Request& req, httplib::Response& res) {
        auto file = containedFile(root, req.path);
        if (!file) {
            res.status = 404;
            res.set_content("not found\n", "text/plain; charset=utf-8");
            return;
        }
        std::ifstream in(*file, std::ios::binary);
        std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A file that could not be opened leaves the stream failed without being at its end, and
        // gets 500 instead of an empty page.
        if (!in.good() && !in.eof()) {
            res.status = 500;
            return;
        }
        res.set_content(std::move(body), contentTypeFor(*file));
    });

    const char* host = "127.0.0.1";
    // Both branches end in one value: the port in use, or a number not above 0 on failure.
    int bound = port_ == 0 ? server.bind_to_any_port(host) : (server.bind_to_port(host, port_) ? port_ : -1);
    if (bound <= 0) {
        lastError_ = "cannot listen on " + std::string(host) + ":" + std::to_string(port_);
        log(lastError_);
        if (isEngineServer()) platform::HttpClient::setOwnServerBoundPort(0);
        return false;
    }
    lastError_.clear();
    impl->port = bound;
    // The captured address stays valid when impl moves into impl_ below, as only the pointer moves
    // and not the server.
    impl->thread = std::thread([s = &server, done = impl->listenEnded] {
        s->listen_after_bind();
        *done = true;
    });
    // Wait until the accept loop runs, so that a stop right away reaches it.
    while (!server.is_running() && !*impl->listenEnded) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    log("listening on " + std::string(host) + ":" + std::to_string(bound));
    impl_ = std::move(impl);
    // The package's address of this server now reaches it, whatever port it took.
    if (isEngineServer()) platform::HttpClient::setOwnServerBoundPort(bound);
    return true;
}

void SLVLocalServer::engineDidStart(const fs::path& wwwRoot) {
    // startsWithEngine releases the lock before start takes it; the mutex is not recursive, so the
    // two must not nest.
    if (startsWithEngine()) start(wwwRoot);
}

void SLVLocalServer::stop() {
    // Takes the server out under the lock but shuts it down outside it, so getters do not wait for
    // the join. A second stop finds nothing and returns.
    std::unique_ptr<Impl> impl;
    {
        std::lock_guard lock(mutex_);
        impl = std::move(impl_);
    }
    if (!impl) return;
    // The port is withdrawn before the server closes, so the HTTP client is not still being
    // pointed at it during shutdown.
    if (isEngineServer()) platform::HttpClient::setOwnServerBoundPort(0);
    impl->server.stop();
    if (impl->thread.joinable()) impl->thread.join();
    log("stopped");
}

bool SLVLocalServer::isEngineServer() const { return this == &shared(); }

bool SLVLocalServer::isRunning() const {
    std::lock_guard lock(mutex_);
    return impl_ != nullptr;
}

int SLVLocalServer::boundPort() const {
    std::lock_guard lock(mutex_);
    return impl_ ? impl_->port : 0;
}

int SLVLocalServer::addressPort() const {
    std::lock_guard lock(mutex_);
    if (impl_) return impl_->port;
    return port_ != 0 ? port_ : kDefaultPort;
}

std::string SLVLocalServer::lastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}
