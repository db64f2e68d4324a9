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

    // The system asks the user before the pasteboard may be read: the
    // delegate calls `completion` once the user allowed it.
    virtual bool respondsToOnNeedGrantReadPasteBoardPermission() const { return false; }
    virtual void onNeedGrantReadPasteBoardPermissionWithURL(const std::string& url, std::function<void()> completion) {
        (void)url;
        (void)completion;
    }
};

}  // namespace wechat
