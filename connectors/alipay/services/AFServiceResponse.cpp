/*
 * Reads the wallet's reply URL into a response object. `payloadFromURL` checks host, Base64 and
 * JSON in turn and gives none at the first failure, which `initWithURL` turns into the URL error;
 * otherwise session and result are copied out of the payload.
 */
#include "connectors/alipay/services/AFServiceResponse.hpp"

#include "APSecSecuritySDK/Sources/common/ASSJsonWrapper.hpp"
#include "platform/Applications.hpp"
#include "platform/Crypto.hpp"

namespace alipay {

using nlohmann::json;

std::optional<json> AFServiceResponse::payloadFromURL(const std::string& url) {
    auto parts = platform::parseURLParts(url);
    if (!parts || parts->host != "apmqpdispatch") return std::nullopt;
    // No query gives no bytes.
    auto bytes = platform::crypto::base64Decode(platform::rawQueryOf(url));
    if (!bytes || bytes->empty()) return std::nullopt;
    auto payload = apsec::ASSJsonWrapper::parseCapped(std::string_view(reinterpret_cast<const char*>(bytes->data()),
                                                                        bytes->size()));
    if (!payload || !payload->is_object()) return std::nullopt;
    return payload;
}

AFServiceResponse AFServiceResponse::initWithURL(const std::string& url) {
    auto payload = payloadFromURL(url);
    if (!payload) return URLErrResponse();
    AFServiceResponse response(AFResCode::success);
    auto session = payload->find("session");
    // A missing, empty or non-text session does not fail the reply: the code stays success and
    // `session()` is empty, so callers must test it.
    if (session != payload->end() && session->is_string() && !session->get<std::string>().empty())
        response.session_ = session->get<std::string>();
    auto result = payload->find("result");
    if (result != payload->end() && result->is_object()) response.result_ = *result;
    // Moved last, because both iterators above point into this payload.
    response.payload_ = std::move(*payload);
    return response;
}

void AFServiceResponse::setResult(json result) {
    // Keeps `result_` an object whatever is passed in.
    result_ = result.is_object() ? std::move(result) : json::object();
}

}  // namespace alipay
