// Archiving and copying of a URL connection operation: the request, state,
// reply and progress blocks that survive an archive or a copy.
#include "connectors/alipay/http/APURLConnectionOperation.hpp"

namespace alipay {

namespace {

// Builds the archive form that requestFromJson reads back, so the key names must match on both
// sides. bodyStream and caFile have no key here: a decoded request has both at their defaults.
nlohmann::json requestJson(const APURLRequest& r) {
    nlohmann::json headers = nlohmann::json::array();
    // An array of [name, value] pairs keeps the header order and, unlike an object, can hold a
    // name twice.
    for (const auto& [k, v] : r.headers) headers.push_back(nlohmann::json::array({k, v}));
    return {{"URL", r.url}, {"method", r.httpMethod}, {"headers", headers},
            {"body", nlohmann::json::binary(r.body)}, {"timeout", r.timeoutInterval}};
}

// Only "URL" is mandatory. A key that is missing or of the wrong type leaves the field at its
// default: {"URL": "u", "timeout": "5"} gives a GET request with the 60 second timeout, since "5"
// is text.
std::optional<APURLRequest> requestFromJson(const nlohmann::json& j) {
    // The contains test has to come before the lookup, because operator[] on a const json with a
    // missing key is undefined behaviour.
    if (!j.is_object() || !j.contains("URL") || !j["URL"].is_string()) return std::nullopt;
    APURLRequest r;
    r.url = j["URL"].get<std::string>();
    if (j.contains("method") && j["method"].is_string()) r.httpMethod = j["method"].get<std::string>();
    // Pairs are appended directly and not through setValue, so order and repeated names come back
    // as archived. A malformed pair is dropped without losing the others.
    if (j.contains("headers") && j["headers"].is_array())
        for (const auto& h : j["headers"])
            if (h.is_array() && h.size() == 2 && h[0].is_string() && h[1].is_string())
                r.headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
    if (j.contains("body") && j["body"].is_binary()) r.body = j["body"].get_binary();
    if (j.contains("timeout") && j["timeout"].is_number()) r.timeoutInterval = j["timeout"].get<double>();
    return r;
}

nlohmann::json responseJson(const APURLResponse& r) {
    nlohmann::json headers = nlohmann::json::array();
    for (const auto& [k, v] : r.headers) headers.push_back(nlohmann::json::array({k, v}));
    return {{"URL", r.url}, {"isHTTP", r.isHTTP}, {"statusCode", r.statusCode}, {"headers", headers},
            {"expectedContentLength", r.expectedContentLength}};
}

// More lenient than requestFromJson: an empty object still yields a response, with isHTTP true,
// statusCode 0 and expectedContentLength -1.
std::optional<APURLResponse> responseFromJson(const nlohmann::json& j) {
    if (!j.is_object()) return std::nullopt;
    APURLResponse r;
    if (j.contains("URL") && j["URL"].is_string()) r.url = j["URL"].get<std::string>();
    if (j.contains("isHTTP") && j["isHTTP"].is_boolean()) r.isHTTP = j["isHTTP"].get<bool>();
    // Only integers pass: 200 is taken, while 200.0 or "200" leaves the status at 0.
    if (j.contains("statusCode") && j["statusCode"].is_number_integer()) r.statusCode = j["statusCode"].get<long>();
    if (j.contains("expectedContentLength") && j["expectedContentLength"].is_number_integer())
        r.expectedContentLength = j["expectedContentLength"].get<std::int64_t>();
    if (j.contains("headers") && j["headers"].is_array())
        for (const auto& h : j["headers"])
            if (h.is_array() && h.size() == 2 && h[0].is_string() && h[1].is_string())
                r.headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
    return r;
}

// failingRequest and failingResponse are not written, so a decoded error has neither.
nlohmann::json errorJson(const APError& e) {
    nlohmann::json info = nlohmann::json::object();
    for (const auto& [k, v] : e.userInfo) info[k] = v;
    return {{"domain", e.domain}, {"code", e.code}, {"description", e.localizedDescription}, {"userInfo", info}};
}

// An error without a text "domain" is rejected as a whole; a missing code stays 0, and user info
// values that are not text are skipped one by one.
std::optional<APError> errorFromJson(const nlohmann::json& j) {
    if (!j.is_object() || !j.contains("domain") || !j["domain"].is_string()) return std::nullopt;
    APError e;
    e.domain = j["domain"].get<std::string>();
    if (j.contains("code") && j["code"].is_number_integer()) e.code = j["code"].get<long>();
    if (j.contains("description") && j["description"].is_string()) e.localizedDescription = j["description"].get<std::string>();
    if (j.contains("userInfo") && j["userInfo"].is_object())
        for (const auto& [k, v] : j["userInfo"].items())
            if (v.is_string()) e.userInfo[k] = v.get<std::string>();
    return e;
}

}  // namespace

// Lists the names from the most derived class to the base. A subclass "X" gives X,
// APHTTPRequestOperation, APURLConnectionOperation, NSOperation; the two inner classes are left
// out when they would repeat className(). A class derived directly from APURLConnectionOperation
// would still list APHTTPRequestOperation.
std::vector<std::string> APURLConnectionOperation::archiveClassHierarchy() const {
    std::vector<std::string> names{className()};
    if (className() != "APURLConnectionOperation") {
        if (className() != "APHTTPRequestOperation") names.push_back("APHTTPRequestOperation");
        names.push_back("APURLConnectionOperation");
    }
    names.push_back("NSOperation");
    return names;
}

// Holds lock_ throughout, so code that changes these fields under the same lock cannot slip in
// between two keys.
void APURLConnectionOperation::encodeWithCoder(platform::KeyedArchiver& coder) const {
    std::lock_guard lock(lock_);
    coder.encodeObject("request", requestJson(request_));
    std::int16_t state = state_.load();
    // A running or paused transfer cannot live on in an archive, so both states are stored as
    // Ready. Other states are written unchanged.
    if (state == Paused || state == Executing) state = Ready;
    coder.encodeInteger("state", state);
    coder.encodeBool("isCancelled", isCancelled());
    // An unset optional writes no key. Reply data that is set but empty is still written, which
    // keeps "no data" distinct from "zero bytes" after decoding.
    if (response_) coder.encodeObject("response", responseJson(*response_));
    if (error_) coder.encodeObject("error", errorJson(*error_));
    if (responseData_) coder.encodeObject("responseData", nlohmann::json::binary(*responseData_));
    coder.encodeInt64("totalBytesRead", totalBytesRead_.load());
    coder.encodeBool("allowsInvalidSSLCertificate", allowsInvalidSSLCertificate_.load());
}

// Pauses first, so the operation is asked to stop before its fields are encoded; the Paused state
// then goes out as Ready.
std::optional<std::vector<std::uint8_t>> APURLConnectionOperation::archivedData() {
    pause();
    return platform::KeyedArchiver::archivedData(*this);
}

std::optional<APURLRequest> APURLConnectionOperation::archivedRequest(const platform::KeyedUnarchiver& coder) {
    auto request = coder.decodeObject("request");
    return request ? requestFromJson(*request) : std::nullopt;
}

std::shared_ptr<APURLConnectionOperation> APURLConnectionOperation::initWithCoder(const platform::KeyedUnarchiver& coder) {
    return decodedOperation<APURLConnectionOperation>(coder);
}

// State and cancelled mark are applied before lock_ is taken, the reply fields and the
// restoreFromCoder call while it is held.
void APURLConnectionOperation::restoreArchived(const platform::KeyedUnarchiver& coder) {
    // Applied from ready: a finished state stays ready, since the change to
    // finished needs the cancelled mark, which comes back only afterwards.
    setState(static_cast<std::int16_t>(coder.decodeInteger("state")));
    // The qualified name calls the base class directly, bypassing an override of cancel.
    if (coder.decodeBool("isCancelled")) Operation::cancel();
    std::lock_guard lock(lock_);
    // A key that is present but does not decode sets the field to none, since the optional itself
    // is assigned.
    if (auto r = coder.decodeObject("response")) response_ = responseFromJson(*r);
    if (auto e = coder.decodeObject("error")) error_ = errorFromJson(*e);
    if (auto d = coder.decodeObject("responseData"); d && d->is_binary()) responseData_ = d->get_binary();
    totalBytesRead_ = coder.decodeInt64("totalBytesRead");
    allowsInvalidSSLCertificate_ = coder.decodeBool("allowsInvalidSSLCertificate");
    restoreFromCoder(coder);
}

std::shared_ptr<APURLConnectionOperation> APURLConnectionOperation::makeOperation(const APURLRequest& request) const {
    return std::make_shared<APURLConnectionOperation>(request);
}

// The copy takes the request, the blocks and the certificate flag. State, reply, error and byte
// count are left behind, so it begins as a new operation.
std::shared_ptr<APURLConnectionOperation> APURLConnectionOperation::copyWithZone() const {
    APURLRequest request;
    {
        // The lock covers only this read and is released before makeOperation runs; it is taken
        // again below for the blocks.
        std::lock_guard lock(lock_);
        request = request_;
    }
    auto copy = makeOperation(request);
    std::lock_guard lock(lock_);
    copy->uploadProgress_ = uploadProgress_;
    copy->downloadProgress_ = downloadProgress_;
    copy->authenticationChallenge_ = authenticationChallenge_;
    copy->cacheResponse_ = cacheResponse_;
    copy->redirectResponse_ = redirectResponse_;
    copy->allowsInvalidSSLCertificate_ = allowsInvalidSSLCertificate_.load();
    return copy;
}

}  // namespace alipay
