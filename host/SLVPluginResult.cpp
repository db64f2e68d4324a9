/*
 * Builds plugin answers and turns them into text for a page. Asynchronous results carry a status,
 * a payload and a keep flag in one JSON object; synchronous ones pair a kind with a JSON value or
 * raw text, and the kind decides how encoded writes them.
 */
#include "host/SLVPluginResult.hpp"

#include <cmath>

std::shared_ptr<SLVPluginResult> SLVPluginResult::resultWithStatus(int status, nlohmann::json payload) {
    auto r = std::make_shared<SLVPluginResult>();
    r->status_ = status;
    r->payload_ = std::move(payload);
    return r;
}

std::shared_ptr<SLVPluginResult> SLVPluginResult::resultWithError(int code, const std::string& message) {
    return resultWithStatus(PGCommandStatusError, nlohmann::json{{"code", code}, {"message", message}});
}

nlohmann::json SLVPluginResult::toJSON() const {
    return nlohmann::json{{"status", status_}, {"keepCallback", keepCallback_}, {"payload", payload_}};
}

std::string SLVPluginResult::toJSONString() const {
    // Compact output; invalid UTF-8 is replaced by U+FFFD, where the default handler would throw.
    return toJSON().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

SyncResult SyncResult::ofBool(bool v) {
    SyncResult r;
    r.kind_ = Kind::Bool;
    r.value_ = v;
    return r;
}
SyncResult SyncResult::ofInt(long long v) {
    SyncResult r;
    r.kind_ = Kind::Int;
    r.value_ = v;
    return r;
}
SyncResult SyncResult::ofDouble(double v) {
    SyncResult r;
    r.kind_ = Kind::Double;
    // JSON has no NaN or infinity: they read as null.
    r.value_ = std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr);
    return r;
}
SyncResult SyncResult::ofString(const std::string& v) {
    SyncResult r;
    r.kind_ = Kind::String;
    r.value_ = v;
    return r;
}
SyncResult SyncResult::ofJSON(nlohmann::json v) {
    SyncResult r;
    r.kind_ = Kind::JSON;
    r.value_ = std::move(v);
    return r;
}
SyncResult SyncResult::ofArray(nlohmann::json v) {
    SyncResult r;
    r.kind_ = Kind::Array;
    // Anything but an array becomes an empty one, so kind Array guarantees an array value.
    r.value_ = v.is_array() ? std::move(v) : nlohmann::json::array();
    return r;
}
SyncResult SyncResult::ofNull() {
    SyncResult r;
    r.kind_ = Kind::Null;
    return r;
}
SyncResult SyncResult::ofUndefined() {
    SyncResult r;
    r.kind_ = Kind::Undefined;
    return r;
}
SyncResult SyncResult::ofText(std::string utf8) {
    SyncResult r;
    r.kind_ = Kind::Text;
    r.text_ = std::move(utf8);
    return r;
}

// A String holding hi is encoded with its JSON quotes, a Text holding hi without them. None and an
// empty Text both encode to nothing, so only the kind tells them apart.
std::string SyncResult::encoded() const {
    switch (kind_) {
    case Kind::None: return "";
    case Kind::Null: return "null";
    case Kind::Undefined: return "undefined";
    case Kind::Text: return text_;
    default: return value_.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
}

bool SyncResult::operator==(const SyncResult& o) const {
    // The kind is compared first because JSON numbers compare by value: Int 1 and Double 1.0 are
    // therefore different answers.
    return kind_ == o.kind_ && value_ == o.value_ && text_ == o.text_;
}
