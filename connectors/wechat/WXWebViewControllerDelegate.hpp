#pragma once
// Told by the web login screen's owner when the screen's navigation button
// should go or come back. Both optional; the screen itself never calls them.
namespace wechat {

class WXWebViewControllerDelegate {
public:
    virtual ~WXWebViewControllerDelegate() = default;
    virtual void onHiddenLeftBar() {}
    virtual void onShowLeftBar() {}
};

}  // namespace wechat
