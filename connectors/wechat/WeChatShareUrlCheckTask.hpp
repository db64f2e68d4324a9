#pragma once
// One web-page share waiting for the share-URL check: the launch it resumes
// when the share may go on, and the report it makes when the share is
// blocked. Exactly one of the two happens, once: the first decision wins.
// Main thread only.
#include <functional>
#include <memory>
#include <string>

#include "connectors/wechat/WechatShareUrlCheckConfigRecord.hpp"

namespace wechat {

class WeChatShareUrlCheckTask {
public:
    using Block = std::function<void()>;

    // An app id longer than 100 characters (UTF-16 code units) is cut to its
    // first 100. `blockedShareBlock` is told when the share is blocked, so
    // the sender can answer its caller (it may be empty).
    static std::shared_ptr<WeChatShareUrlCheckTask> initWithAppID(const std::string& appID,
                                                                  const std::string& shareUrl,
                                                                  Block resumeShareBlock,
                                                                  Block blockedShareBlock = nullptr);

    // App id and share URL both non-empty.
    bool isTaskParamsValid() const;
    // Whether a fetched record may be used for this task's app id.
    bool isRecordValid(const std::shared_ptr<WechatShareUrlCheckConfigRecord>& record) const;
    // When not handled yet: marks the task handled and runs the resume block once.
    void continueShareTask();
    // When not handled yet: marks the task handled, drops the resume block
    // unrun and runs the blocked block once.
    void blockShareTask();

    const std::string& appID() const { return appID_; }
    const std::string& shareUrl() const { return shareUrl_; }
    bool hasBeenHandled() const { return hasBeenHandled_; }

    std::shared_ptr<WechatShareUrlCheckConfigRecord> record;

private:
    std::string appID_;
    std::string shareUrl_;
    Block resumeShareBlock_;
    Block blockedShareBlock_;
    bool hasBeenHandled_ = false;
};

}  // namespace wechat
