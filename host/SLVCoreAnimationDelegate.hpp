#pragma once
#include <string>

// Hears the end of window and web-view animations.
class SLVCoreAnimationDelegate {
public:
    virtual ~SLVCoreAnimationDelegate() = default;
    virtual void animationDidEnd(bool finished, const std::string& context) = 0;
    virtual void webViewAnimationDidEnd(const std::string& webviewId, const std::string& viewUUID, bool finished,
                                        const std::string& context) = 0;
};
