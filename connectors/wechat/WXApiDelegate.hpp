#pragma once
// What the application implements to hear WeChat's requests and answers.
//
// Every method is optional: a delegate says which ones it implements by
// overriding the matching `respondsTo…` check, which answers false by default
// ("does not respond"). The connector asks the check before every delivery
// and calls nothing the delegate does not implement. Calls come on the main
// thread.
#include <functional>
#include <memory>
#include <string>

#include "connectors/wechat/WXApiObject.hpp"

namespace wechat {

class WXApiDelegate {
public:
    virtual ~WXApiDelegate() = default;

    // A request that WeChat sends to the application.
    virtual bool respondsToOnReq() const { return false; }
    virtual void onReq(const std::shared_ptr<BaseReq>& req) { (void)req; }

    // WeChat's answer to a request of the application.
    virtual bool respondsToOnResp() const { return false; }
    virtual void onResp(const std::shared_ptr<BaseResp>& resp) { (void)resp; }
    // An answer the connector makes itself for one request it sent: a resend
    // that never went out ("sent fail", -3), or the end of the web login the
    // request opened. It is that request's answer and nobody else's; a
    // delegate that cannot tell its requests apart hears it as `onResp`.
    virtual void onRespForReq(const std::shared_ptr<BaseReq>& req, const std::shared_ptr<BaseResp>& resp) {
        (void)req;
        if (respondsToOnResp()) onResp(resp);
    }

    // The system asks the user before the pasteboard may be read: the
    // delegate calls `completion` once the user allowed it.
    virtual bool respondsToOnNeedGrantReadPasteBoardPermission() const { return false; }
    virtual void onNeedGrantReadPasteBoardPermissionWithURL(const std::string& url, std::function<void()> completion) {
        (void)url;
        (void)completion;
    }
};

}  // namespace wechat
