#pragma once
// The waiting view: a busy indicator with a text, covering the view it is
// shown in. The user may dismiss it (the back key); the delegate then hears
// `hudWasHidden`. Main thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Views.hpp"

class SLVCoreAppContext;
class SLVCoreAppFrame;
class SLVUIWaitingView;

class SLVUIWaitingViewDelegate {
public:
    virtual ~SLVUIWaitingViewDelegate() = default;
    virtual void hudWasHidden(SLVUIWaitingView* view) = 0;
};

class SLVUIWaitingView : public platform::UIView {
public:
    // A waiting view the size of `view`'s bounds (not yet added to it).
    static std::shared_ptr<SLVUIWaitingView> initWithView(const std::shared_ptr<platform::UIView>& view);

    // Not retained.
    std::weak_ptr<SLVUIWaitingViewDelegate> delegate;
    void setJSFrameContext(const std::shared_ptr<SLVCoreAppFrame>& frame) { frame_ = frame; }
    void setAppContext(const std::shared_ptr<SLVCoreAppContext>& context) { context_ = context; }
    std::shared_ptr<SLVCoreAppFrame> JSFrameContext() const { return frame_.lock(); }

    void setWaitingOptions(const nlohmann::json& options) { options_ = options.is_object() ? options : nlohmann::json::object(); }
    const nlohmann::json& waitingOptions() const { return options_; }
    void setDetailsLabelText(const std::string& text) { detailsLabelText_ = text; }
    const std::string& detailsLabelText() const { return detailsLabelText_; }
    void setUUID(const std::string& uuid) { uuid_ = uuid; }
    const std::string& UUID() const { return uuid_; }
    void setCallBackID(const std::string& id) { callBackID_ = id; }
    const std::string& callBackID() const { return callBackID_; }

    void show(bool animated);
    bool isShowing() const { return showing_; }
    // Lays the indicator and text out in `bounds` (the view's frame is set by
    // the caller).
    void autoLayout(platform::CGRect bounds);
    platform::CGRect layoutBounds() const { return layoutBounds_; }

    // ---- the user (tests and the "user" script line)
    // Dismisses the view as the user does: it hides, then the delegate hears
    // `hudWasHidden`. False when it is not showing or not in a view.
    bool userDismiss();
    // The waiting view shown in `root` or any view below it (the latest added).
    static std::shared_ptr<SLVUIWaitingView> shownIn(const std::shared_ptr<platform::UIView>& root);
    // Every one showing under `root` (at most `most`), the one on top first:
    // pages of several windows may each show one.
    static std::vector<std::shared_ptr<SLVUIWaitingView>> allShownIn(const std::shared_ptr<platform::UIView>& root,
                                                                     std::size_t most = SIZE_MAX);
    // {"kind": "waiting", "title", "id", "options"}.
    nlohmann::json describe() const;

private:
    std::weak_ptr<SLVCoreAppFrame> frame_;
    std::weak_ptr<SLVCoreAppContext> context_;
    nlohmann::json options_ = nlohmann::json::object();
    std::string detailsLabelText_;
    std::string uuid_;
    std::string callBackID_;
    bool showing_ = false;
    platform::CGRect layoutBounds_;
};
