#pragma once
// Small helpers the connector's source files share: how the logs quote an
// absent text or a message object, typed views of message objects, the text
// members of JSON dictionaries, logging a refusal, and handing a message to
// the application's delegate.
#include <memory>
#include <string>

#include "connectors/wechat/WXApiDelegate.hpp"
#include "connectors/wechat/WXApiObject.hpp"
#include "connectors/wechat/WeChatApiUtil.hpp"

namespace wechat {

// Class name of a message object as the logs and the demo print it
// ("SendAuthResp"), "(null)" for none.
std::string wxClassName(const platform::Object* object);

// A URL as the logs quote it: the "wechat_auth_token" value replaced by "***",
// then cut to its first 200 characters.
std::string wxLoggedURL(const std::string& url);

namespace detail {

inline const char* yesNo(bool b) { return b ? "1" : "0"; }
// The text, or "(null)" for none.
inline std::string orNull(const WXString& s) { return s.value_or("(null)"); }
// "<ClassName>" for a message object, "(null)" for none.
inline std::string classOrNull(const platform::Object* object) {
    return object ? "<" + wxClassName(object) + ">" : std::string("(null)");
}

// The object as one of its subclasses, or null when it is not one.
template <class T, class U>
std::shared_ptr<T> as(const std::shared_ptr<U>& p) {
    return std::dynamic_pointer_cast<T>(p);
}

// The text stored under `key` when `d` is an object and the value is a text;
// nothing otherwise.
inline WXString textMember(const nlohmann::json& d, const char* key) {
    if (!d.is_object()) return std::nullopt;
    auto it = d.find(key);
    if (it == d.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Logs `message` as an error; false, for returning a refusal in one line.
inline bool fail(const std::string& message) {
    wxLogError(message);
    return false;
}

// Hands an answer or a request to the delegate when it implements the matching
// method; nothing otherwise.
inline void deliver(const std::shared_ptr<WXApiDelegate>& delegate, const std::shared_ptr<BaseResp>& resp) {
    if (delegate && delegate->respondsToOnResp()) delegate->onResp(resp);
}
inline void deliver(const std::shared_ptr<WXApiDelegate>& delegate, const std::shared_ptr<BaseReq>& req) {
    if (delegate && delegate->respondsToOnReq()) delegate->onReq(req);
}
// An answer the connector made for the request `req` it sent.
inline void deliverFor(const std::shared_ptr<WXApiDelegate>& delegate, const std::shared_ptr<BaseReq>& req,
                       const std::shared_ptr<BaseResp>& resp) {
    if (delegate && resp) delegate->onRespForReq(req, resp);
}

}  // namespace detail

}  // namespace wechat
