#include "plugins/page/PGXHR.hpp"

#include <algorithm>
#include <cctype>

#include "host/PGPluginParamHelper.hpp"
#include "host/SLVAppEnvironment.hpp"
#include "host/SLVCoreAppContext.hpp"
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

}  // namespace

// ---- connection

PGXHRConnection::~PGXHRConnection() {
    overrideMimeType.clear();
    UUID.clear();
    bridge.reset();
    mCallbackid.clear();
    reset();
}

void PGXHRConnection::init() {
    delegate = std::static_pointer_cast<PGXHRConnection>(shared_from_this());
}

void PGXHRConnection::open() {
    reset();
    decoder_.reset(PGXHRTextDecoder::Encoding::UTF8);
    received_ = 0;
    contentLength = 0;
    statusCode = 0;
}

void PGXHRConnection::send() {
    decoder_.reset(PGXHRTextDecoder::Encoding::UTF8);
    received_ = 0;
    start();
}

void PGXHRConnection::abort() {
    mCallbackid.clear();
    contentLength = 0;
    decoder_.reset(decoder_.encoding());
    received_ = 0;
    reset();
}

std::optional<std::string> PGXHRConnection::responseText() const {
    if (decoder_.failed()) return std::nullopt;
    return decoder_.text();
}

void PGXHRConnection::answer(json payload, bool keep) {
    auto b = bridge.lock();
    // An aborted request has no callback id: nothing goes to the page.
    if (!b || mCallbackid.empty()) return;
    auto result = SLVPluginResult::resultWithStatus(PGCommandStatusOK, std::move(payload));
    result->setKeepCallback(keep);
    b->toCallback(mCallbackid, result);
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
    json headers = json::object();
    for (const auto& [name, value] : head.headers) {
        auto it = headers.find(name);
        if (it == headers.end()) headers[name] = value;
        else *it = it->get<std::string>() + ", " + value;
    }
    answer(json{{g_slv_string_readyState, 3},
                {g_slv_string_status, statusCode},
                {g_slv_string_header, headers},
                {g_slv_string_statusText, localizedStringForStatusCode(head.statusCode)},
                {"lengthComputable", expected >= 0},
                {g_slv_string_totalSize, contentLength}},
           true);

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
    received_ = 0;
}

void PGXHRConnection::netConnectionDidReceiveData(PTNetConnection&, const std::uint8_t* data, std::size_t size) {
    received_ += size;
    decoder_.append(data, size);
    json payload = {{g_slv_string_readyState, 3}};
    if (!decoder_.failed()) payload[g_slv_string_responseText] = decoder_.text();
    payload[g_slv_string_revSize] = received_;
    answer(std::move(payload), true);
}

void PGXHRConnection::netConnectionFinished(PTNetConnection& c) {
    decoder_.finish();
    if (decoder_.failed() && received_ > 0) {
        statusCode = 406;
        netConnectionDidFailWithError(c, std::string());
        return;
    }
    contentLength = static_cast<std::int64_t>(received_);
    answer(json{{g_slv_string_readyState, 4}, {g_slv_string_revSize, received_}}, false);
    end();
}

void PGXHRConnection::netConnectionDidFailWithError(PTNetConnection&, const std::string&) {
    answer(json{{g_slv_string_readyState, 4}, {g_slv_string_status, statusCode}, {g_slv_string_error, true}}, false);
    end();
}

void PGXHRConnection::end() {
    abort();
    // The table may hold the last reference: keep this alive to the end of the call.
    auto self = shared_from_this();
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

void PGXHR::registerClass() {
    PGMethodTable<PGXHR> t;
    t.def("open", &PGXHR::open)
        .def("send", &PGXHR::send)
        .def("abort", &PGXHR::abort)
        .def("overrideMimeType", &PGXHR::overrideMimeType);
    host::registerPlugin<PGXHR>("PGXHR", std::move(t));
}

PGXHR::~PGXHR() {
    stopXhr();
    XHRConnections_.clear();
}

std::shared_ptr<PGXHRConnection> PGXHR::connectionFor(const std::string& uuid) const {
    auto it = XHRConnections_.find(uuid);
    return it == XHRConnections_.end() ? nullptr : it->second;
}

std::shared_ptr<PGXHRConnection> PGXHR::getXHR(const std::string& uuid) {
    if (auto c = connectionFor(uuid)) return c;
    auto c = std::make_shared<PGXHRConnection>();
    c->init();
    c->UUID = uuid;
    c->bridge = std::static_pointer_cast<PGXHR>(shared_from_this());
    if (auto ctx = appContext()) c->eSslActive = SLVAppEnvironment::of(*ctx).defSSLActive;
    XHRConnections_[uuid] = c;
    return c;
}

void PGXHR::connectionEnd(PGXHRConnection& connection) {
    auto it = XHRConnections_.find(connection.UUID);
    if (it != XHRConnections_.end() && it->second.get() == &connection) XHRConnections_.erase(it);
}

void PGXHR::stopXhr() {
    for (auto& [uuid, c] : XHRConnections_) c->abort();
}

void PGXHR::open(const PGMethod& m) {
    auto uuid = PH::getString(m.arguments, 0);
    if (!uuid) return;
    auto c = getXHR(*uuid);
    c->username = PH::getString(m.arguments, 3);
    c->password = PH::getString(m.arguments, 4);
    c->reqMethod = PH::getString(m.arguments, 1).value_or("GET");
    auto url = PH::getString(m.arguments, 2);
    c->reqUrl = url ? std::optional<std::string>(qv_URLEncode(*url)) : std::nullopt;
    double ms = 120000;
    if (const json* t = PH::at(m.arguments, 5)) {
        if (auto v = PH::numberOrNumericString(*t); v && std::isfinite(*v) && *v > 0) ms = *v;
    }
    c->timeout = ms / 1000.0;
    c->open();
}

void PGXHR::send(const PGMethod& m) {
    auto uuid = PH::getString(m.arguments, 0);
    if (!uuid) return;
    auto c = connectionFor(*uuid);
    if (!c) return;
    c->mCallbackid = PH::getString(m.arguments, 1).value_or(std::string());
    if (auto body = PH::getString(m.arguments, 2)) c->reqBody = std::vector<std::uint8_t>(body->begin(), body->end());
    else c->reqBody.reset();
    const json* headers = PH::at(m.arguments, 3);
    c->allHTTPHeaderFields = headers ? *headers : json();
    c->send();
}

void PGXHR::abort(const PGMethod& m) {
    auto uuid = PH::getString(m.arguments, 0);
    if (!uuid) return;
    if (auto c = connectionFor(*uuid)) c->abort();
}

void PGXHR::overrideMimeType(const PGMethod& m) {
    auto uuid = PH::getString(m.arguments, 0);
    if (!uuid) return;
    auto c = getXHR(*uuid);
    if (auto type = PH::getString(m.arguments, 1)) c->overrideMimeType = platform::asciiLower(*type);
}
