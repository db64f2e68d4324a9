#include "plugins/page/PGXHR.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <new>

#include "host/PGPluginParamHelper.hpp"
#include "host/SLVAppEnvironment.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "host/SLVStrings.hpp"
#include "platform/AsciiText.hpp"

namespace PH = PGPluginParamHelper;
using nlohmann::json;

namespace {

// The charset parameter of a Content-Type value ("" when none).
std::string charsetOf(const std::string& contentType) {
    const std::string l = platform::asciiLower(contentType);
    auto pos = l.find("charset=");
    if (pos == std::string::npos) return {};
    std::string v = l.substr(pos + 8);
    v = v.substr(0, v.find(';'));
    v.erase(std::remove_if(v.begin(), v.end(), [](char c) { return c == '"' || c == '\'' || std::isspace(static_cast<unsigned char>(c)); }),
            v.end());
    return v;
}

bool isGBName(const std::string& name) { return name == "gbk" || name == "gb2312" || name == "gb18030"; }

// The last answer of a request that failed, never ran or was replaced.
json failedAnswer(std::int64_t status) {
    return json{{g_slv_string_readyState, static_cast<int>(XHRReadyState::Done)},
                {g_slv_string_status, status},
                {g_slv_string_error, true}};
}

}  // namespace

// ---- connection

PGXHRConnection::~PGXHRConnection() {
    cancelFlush();
    overrideMimeType.clear();
    UUID.clear();
    bridge.reset();
    // A callback still open here missed its answer: it stays open, so the
    // host lists it unanswered.
    reset();
}

void PGXHRConnection::init() {
    delegate = std::static_pointer_cast<PGXHRConnection>(shared_from_this());
}

void PGXHRConnection::open() {
    // Opening again abandons a request still running, as an abort does: its
    // send hears nothing more.
    callback.drop("request aborted");
    reset();
    cancelFlush();
    decoder_.reset(PGXHRTextDecoder::Encoding::UTF8);
    received_ = 0;
    sentReceived_ = 0;
    contentLength = 0;
    statusCode = 0;
}

void PGXHRConnection::send() {
    cancelFlush();
    decoder_.reset(PGXHRTextDecoder::Encoding::UTF8);
    received_ = 0;
    sentReceived_ = 0;
    start();
}

void PGXHRConnection::abort(const std::string& reason) {
    cancelFlush();
    callback.drop(reason);
    stop();
}

void PGXHRConnection::stop() {
    cancelFlush();
    contentLength = 0;
    decoder_.reset(decoder_.encoding());
    received_ = 0;
    sentReceived_ = 0;
    reset();
}

std::optional<std::string> PGXHRConnection::responseText() const {
    if (decoder_.failed()) return std::nullopt;
    return decoder_.text();
}

bool PGXHRConnection::answer(const std::function<json()>& build, bool keep) {
    if (bridge.expired()) return false;  // the page is gone
    // An aborted request has let its callback go: nothing goes to the page.
    if (!callback.isOpen()) return true;
    try {
        if (keep) callback.send(build());
        else callback.close(build());
        return true;
    } catch (const std::exception&) {
        // Out of memory for the text, or the answer could not be written out.
        return false;
    }
}

bool PGXHRConnection::progressDue() const {
    if (sentReceived_ == 0) return true;
    // Doubled; with the length announced and not reached yet, at the next of
    // its halvings (a half, a quarter, ...), so that no answer falls just
    // short of the whole text, which the last answer holds anyway.
    std::size_t next = 2 * sentReceived_;
    const auto length = static_cast<std::size_t>(std::max<std::int64_t>(contentLength, 0));
    if (length > sentReceived_) {
        next = length;
        while (next / 2 > sentReceived_) next /= 2;
    }
    if (received_ >= next) return true;
    return platform::MainLoop::shared().now() - sentAt_ >= kProgressIntervalMs;
}

bool PGXHRConnection::sendProgress() {
    cancelFlush();
    sentReceived_ = received_;
    sentAt_ = platform::MainLoop::shared().now();
    if (bridge.expired()) {
        fail();
        return false;
    }
    if (!callback.isOpen()) return true;
    // The text is lent to the answer and taken back for the next chunks:
    // where nothing keeps a record of answers, it is never copied.
    const bool withText = !decoder_.failed();
    bool sent = true;
    json payload;
    try {
        payload = {{g_slv_string_readyState, static_cast<int>(XHRReadyState::Loading)}};
        if (withText) payload[g_slv_string_responseText] = decoder_.takeText();
        payload[g_slv_string_revSize] = received_;
        callback.lend(payload);
    } catch (const std::exception&) {
        // Out of memory for a record of the text, or the answer could not be written out.
        sent = false;
    }
    if (withText) {
        auto text = payload.find(g_slv_string_responseText);
        if (text != payload.end()) decoder_.restoreText(std::move(text->get_ref<std::string&>()));
    }
    if (!sent) fail();
    return sent;
}

void PGXHRConnection::scheduleFlush() {
    if (flush_ != 0) return;
    const std::int64_t wait = std::max<std::int64_t>(sentAt_ + kProgressIntervalMs - platform::MainLoop::shared().now(), 0);
    std::weak_ptr<PGXHRConnection> weak = std::static_pointer_cast<PGXHRConnection>(shared_from_this());
    flush_ = platform::MainLoop::shared().after(wait, [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->flush_ = 0;
        if (self->running() && self->received_ > self->sentReceived_) self->sendProgress();
    });
}

void PGXHRConnection::cancelFlush() {
    if (flush_ == 0) return;
    platform::MainLoop::shared().cancel(flush_);
    flush_ = 0;
}

void PGXHRConnection::netConnectionDidReceiveResponse(PTNetConnection&, const platform::HttpResponse& head) {
    statusCode = head.statusCode;
    std::int64_t expected = -1;
    if (auto len = head.header("Content-Length")) {
        try {
            std::size_t used = 0;
            long long v = std::stoll(*len, &used);
            if (used == len->size() && v >= 0) expected = v;
        } catch (const std::exception&) {
        }
    }
    contentLength = expected >= 0 ? expected : 0;
    const bool sent = answer(
        [&] {
            json headers = json::object();
            for (const auto& [name, value] : head.headers) {
                auto it = headers.find(name);
                if (it == headers.end()) headers[name] = value;
                else *it = it->get<std::string>() + ", " + value;
            }
            return json{{g_slv_string_readyState, static_cast<int>(XHRReadyState::Loading)},
                        {g_slv_string_status, statusCode},
                        {g_slv_string_header, std::move(headers)},
                        {g_slv_string_statusText, localizedStringForStatusCode(head.statusCode)},
                        {"lengthComputable", expected >= 0},
                        {g_slv_string_totalSize, contentLength}};
        },
        true);
    if (!sent) return fail();

    textEncoding = 1;
    if (!overrideMimeType.empty()) {
        if (overrideMimeType.find("gbk") != std::string::npos || overrideMimeType.find("gb2312") != std::string::npos ||
            overrideMimeType.find("gb18030") != std::string::npos)
            textEncoding = 0;
    }
    if (textEncoding == 1) {
        if (auto type = head.header("Content-Type"); type && isGBName(charsetOf(*type))) textEncoding = 0;
    }
    decoder_.reset(textEncoding == 0 ? PGXHRTextDecoder::Encoding::GB18030 : PGXHRTextDecoder::Encoding::UTF8);
    if (expected > 0) decoder_.expect(static_cast<std::size_t>(expected));
    received_ = 0;
    sentReceived_ = 0;
}

void PGXHRConnection::netConnectionDidReceiveData(PTNetConnection&, const std::uint8_t* data, std::size_t size) {
    received_ += size;
    try {
        decoder_.append(data, size);
    } catch (const std::bad_alloc&) {
        return fail();
    }
    if (progressDue()) sendProgress();
    else scheduleFlush();
}

void PGXHRConnection::netConnectionFinished(PTNetConnection& c) {
    decoder_.finish();
    if (decoder_.failed() && received_ > 0) {
        statusCode = kXHRUndecodableStatus;
        netConnectionDidFailWithError(c, std::string());
        return;
    }
    // The last progress answer holds the whole text.
    if (received_ > sentReceived_ && !sendProgress()) return;
    contentLength = static_cast<std::int64_t>(received_);
    const std::size_t total = received_;
    if (!answer([total] { return json{{g_slv_string_readyState, static_cast<int>(XHRReadyState::Done)}, {g_slv_string_revSize, total}}; },
                false))
        return fail();
    end();
}

void PGXHRConnection::netConnectionDidFailWithError(PTNetConnection&, const std::string&) { fail(); }

void PGXHRConnection::fail() {
    const std::int64_t status = statusCode;
    // Whatever the page held of the text is let go of first: the error answer must get through.
    decoder_.reset(decoder_.encoding());
    answer([status] { return failedAnswer(status); }, false);
    end();
}

void PGXHRConnection::end() {
    // The table may hold the last reference: keep this alive to the end of the call.
    auto self = shared_from_this();
    // The callback had its last answer; one that could not be given stays
    // open rather than being passed off as the page's abort.
    stop();
    if (auto b = bridge.lock()) b->connectionEnd(*this);
}

std::string PGXHRConnection::localizedStringForStatusCode(long code) {
    static const std::map<long, const char*> phrases = {
        {100, "continue"}, {101, "switching protocols"}, {200, "no error"}, {201, "created"}, {202, "accepted"},
        {203, "non-authoritative information"}, {204, "no content"}, {205, "reset content"},
        {206, "partial content"}, {300, "multiple choices"}, {301, "moved permanently"}, {302, "found"},
        {303, "see other"}, {304, "not modified"}, {305, "use proxy"}, {307, "temporarily redirected"},
        {400, "bad request"}, {401, "unauthorized"}, {402, "payment required"}, {403, "forbidden"},
        {404, "not found"}, {405, "method not allowed"}, {406, "unacceptable"}, {407, "proxy authentication required"},
        {408, "request timed out"}, {409, "conflict"}, {410, "no longer exists"}, {411, "length required"},
        {412, "precondition failed"}, {413, "request too large"}, {414, "requested URL too long"},
        {415, "unsupported media type"}, {416, "requested range not satisfiable"}, {417, "expectation failed"},
        {500, "internal server error"}, {501, "unimplemented"}, {502, "bad gateway"}, {503, "service unavailable"},
        {504, "gateway timed out"}, {505, "unsupported version"}};
    auto it = phrases.find(code);
    if (it != phrases.end()) return it->second;
    if (code >= 100 && code < 200) return "informational";
    if (code >= 200 && code < 300) return "success";
    if (code >= 300 && code < 400) return "redirected";
    if (code >= 400 && code < 500) return "client error";
    return "server error";
}

// ---- plugin

namespace {

// Where each page method finds its arguments; the callback id's place is
// PGXHR::callbackIdIndex.
constexpr std::size_t kUUIDArg = 0;

constexpr double kDefaultTimeoutMs = 120000;

struct OpenArgs {
    std::string uuid;
    std::string method;                 // "GET" when absent
    std::optional<std::string> url;     // escaped for a URL
    std::optional<std::string> username;
    std::optional<std::string> password;
    double timeoutSeconds = kDefaultTimeoutMs / 1000.0;
};

struct SendArgs {
    std::string uuid;
    std::string callbackId;
    std::optional<std::string> body;
    json headers;  // passed on unchanged: the connection keeps only string values
};

struct MimeArgs {
    std::string uuid;
    std::optional<std::string> type;
};

std::optional<std::string> uuidOf(const PGMethod& m) { return PH::getString(m.arguments, kUUIDArg); }

std::optional<OpenArgs> readOpenArgs(const PGMethod& m) {
    auto uuid = uuidOf(m);
    if (!uuid) return std::nullopt;
    OpenArgs a;
    a.uuid = std::move(*uuid);
    a.method = PH::getString(m.arguments, 1).value_or("GET");
    if (auto url = PH::getString(m.arguments, 2)) a.url = qv_URLEncode(*url);
    a.username = PH::getString(m.arguments, 3);
    a.password = PH::getString(m.arguments, 4);
    if (const json* t = PH::at(m.arguments, 5)) {
        if (auto v = PH::numberOrNumericString(*t); v && std::isfinite(*v) && *v > 0) a.timeoutSeconds = *v / 1000.0;
    }
    return a;
}

std::optional<SendArgs> readSendArgs(const PGXHR& plugin, const PGMethod& m) {
    auto uuid = uuidOf(m);
    if (!uuid) return std::nullopt;
    SendArgs a;
    a.uuid = std::move(*uuid);
    a.callbackId = plugin.callbackIdOf(m);
    a.body = PH::getString(m.arguments, 2);
    if (const json* headers = PH::at(m.arguments, 3)) a.headers = *headers;
    return a;
}

std::optional<MimeArgs> readMimeArgs(const PGMethod& m) {
    auto uuid = uuidOf(m);
    if (!uuid) return std::nullopt;
    return MimeArgs{std::move(*uuid), PH::getString(m.arguments, 1)};
}

}  // namespace

void PGXHR::registerClass() {
    PGMethodTable<PGXHR> t;
    t.def("open", &PGXHR::open, PGAnswer::Nothing)  // prepares a request, no callback
        .def("send", &PGXHR::send)
        .def("abort", &PGXHR::abort, PGAnswer::Nothing)                        // releases send's callback
        .def("overrideMimeType", &PGXHR::overrideMimeType, PGAnswer::Nothing);  // no callback
    host::registerPlugin<PGXHR>("PGXHR", std::move(t));
}

PGXHR::~PGXHR() { stopXhr(); }

std::shared_ptr<PGXHRConnection> PGXHR::connectionFor(const std::string& uuid) const {
    auto it = XHRConnections_.find(uuid);
    return it == XHRConnections_.end() ? nullptr : it->second;
}

std::shared_ptr<PGXHRConnection> PGXHR::getXHR(const std::string& uuid) {
    if (auto c = connectionFor(uuid)) return c;
    auto c = std::make_shared<PGXHRConnection>();
    c->init();
    c->UUID = uuid;
    c->bridge = weakSelf<PGXHR>();
    if (auto ctx = appContext()) c->eSslActive = SLVAppEnvironment::of(*ctx).defSSLActive;
    XHRConnections_[uuid] = c;
    return c;
}

void PGXHR::connectionEnd(PGXHRConnection& connection) {
    auto it = XHRConnections_.find(connection.UUID);
    if (it != XHRConnections_.end() && it->second.get() == &connection) XHRConnections_.erase(it);
}

void PGXHR::stopXhr() {
    // Taken out first: the connections go with the table once aborted.
    auto connections = std::move(XHRConnections_);
    XHRConnections_.clear();
    for (auto& [uuid, c] : connections) c->abort("frame closed");
}

void PGXHR::onOwnFrameWillClose() {
    stopXhr();
}

void PGXHR::onReset() { stopXhr(); }

void PGXHR::open(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    auto args = readOpenArgs(m);
    if (!args) return;
    auto c = getXHR(args->uuid);
    c->username = std::move(args->username);
    c->password = std::move(args->password);
    c->reqMethod = std::move(args->method);
    c->reqUrl = std::move(args->url);
    c->timeout = args->timeoutSeconds;
    c->open();
}

void PGXHR::send(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    auto args = readSendArgs(*this, m);
    auto c = args ? connectionFor(args->uuid) : nullptr;
    // A request that cannot start ends at once the way a failed one does.
    if (!c) return toSucessCallback(callbackIdOf(m), failedAnswer(0));
    // A request still running is replaced: its own send hears that it ended
    // unfinished, also when the new send reuses its callback id (the page
    // opened that id twice and hears twice).
    if (c->callback.isOpen()) c->callback.close(failedAnswer(0));
    // Without a callback id the request runs unheard, as before any stream.
    if (args->callbackId.empty()) c->callback.drop();
    else c->callback.open(frameID(), args->callbackId);
    if (args->body) c->reqBody = std::vector<std::uint8_t>(args->body->begin(), args->body->end());
    else c->reqBody.reset();
    c->allHTTPHeaderFields = std::move(args->headers);
    c->send();
}

void PGXHR::abort(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    auto uuid = uuidOf(m);
    if (!uuid) return;
    auto it = XHRConnections_.find(*uuid);
    if (it == XHRConnections_.end()) return;
    auto c = std::move(it->second);
    XHRConnections_.erase(it);
    c->abort();
}

void PGXHR::overrideMimeType(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    auto args = readMimeArgs(m);
    if (!args) return;
    auto c = getXHR(args->uuid);
    if (args->type) c->overrideMimeType = platform::asciiLower(*args->type);
}
