#pragma once
// What a plugin answers: asynchronous results sent to a page callback, and the
// synchronous values returned from a plugin method.
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

enum PGCommandStatus { PGCommandStatusOK = 1, PGCommandStatusError = 2 };

class SLVPluginResult {
public:
    // `payload` is a dictionary, an array, a string or an integer.
    static std::shared_ptr<SLVPluginResult> resultWithStatus(int status, nlohmann::json payload = nullptr);
    // Error payload {"code": code, "message": message}.
    static std::shared_ptr<SLVPluginResult> resultWithError(int code, const std::string& message);

    int status() const { return status_; }
    const nlohmann::json& payload() const { return payload_; }
    bool keepCallback() const { return keepCallback_; }
    void setKeepCallback(bool keep) { keepCallback_ = keep; }

    // {"status":1,"keepCallback":false,"payload":...}
    std::string toJSONString() const;
    nlohmann::json toJSON() const;

private:
    int status_ = PGCommandStatusOK;
    nlohmann::json payload_;
    bool keepCallback_ = false;
};

// A synchronous answer. `None` is the absent answer (nil); `Text` carries raw
// UTF-8 text that the page reads as a string, apart from the encoded values.
class SyncResult {
public:
    enum class Kind { None, Bool, Int, Double, String, JSON, Array, Null, Undefined, Text };

    SyncResult() = default;
    static SyncResult none() { return {}; }
    static SyncResult ofBool(bool v);
    static SyncResult ofInt(long long v);
    static SyncResult ofDouble(double v);
    static SyncResult ofString(const std::string& v);
    static SyncResult ofJSON(nlohmann::json v);
    static SyncResult ofArray(nlohmann::json v);
    static SyncResult ofNull();
    static SyncResult ofUndefined();
    static SyncResult ofText(std::string utf8);

    Kind kind() const { return kind_; }
    bool isNone() const { return kind_ == Kind::None; }
    explicit operator bool() const { return kind_ != Kind::None; }
    const nlohmann::json& value() const { return value_; }
    const std::string& text() const { return text_; }

    // The encoded form a page receives: JSON text for values, the raw text for Text.
    std::string encoded() const;

    bool operator==(const SyncResult& o) const;

private:
    Kind kind_ = Kind::None;
    nlohmann::json value_;
    std::string text_;
};
