#pragma once
// Short messages shown over the application's window: a label, an optional
// icon, plain or rich text, hidden again after a while on the main loop's
// clock. The shell's start-up notices and the pages' toasts are both this
// object. Main thread only.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Image.hpp"
#include "platform/MainLoop.hpp"
#include "platform/Views.hpp"

// Where the toast sits: the horizontal (left, right) and vertical (center,
// top) placements share one numbering.
enum H5PUIToastVerticalAlignment {
    H5PUIToastVerticalAlignmentLeft = 0,
    H5PUIToastVerticalAlignmentRight = 1,
    H5PUIToastVerticalAlignmentCenter = 2,
    H5PUIToastVerticalAlignmentTop = 3,
};

class H5PUIToast : public platform::UIView {
public:
    // A toast shown over `superView` (not yet added to it); `rich` makes a
    // rich-text toast.
    static std::shared_ptr<H5PUIToast> initWithSuperView(const std::shared_ptr<platform::UIView>& superView, bool rich);

    static constexpr double kDefaultAutoHideTime = 2.0;  // seconds
    static constexpr double kLongAutoHideTime = 3.5;

    std::shared_ptr<platform::UIView> superView() const { return superView_.lock(); }
    bool isRichText() const { return rich_; }

    std::string baseURL;
    nlohmann::json richTextStyle;  // null when unset
    std::string jsContextWebviewId;
    std::string labelText;
    platform::CGSize imageSize;
    // The decoded icon (none when unset, unreadable or over the pixel cap).
    std::optional<platform::image::PixelBuffer> iconImage;
    int layoutMode = 0;  // 1: inline
    double autoHideTime = kDefaultAutoHideTime;
    int alignment = H5PUIToastVerticalAlignmentCenter;
    int verticalAlignment = H5PUIToastVerticalAlignmentCenter;
    std::string bkColor;  // CSS text, "" for the default

    void setJsContextWebviewId(const std::string& id) { jsContextWebviewId = id; }
    void setImageSize(double width, double height) { imageSize = platform::CGSize{width, height}; }
    void setBkColor(const std::string& css) { bkColor = css; }
    // Loads the icon from a file; a file that is no image or too large leaves
    // the toast without one.
    void setIconImage(const std::string& path);

    // Puts the toast on screen; it hides itself after `autoHideTime`.
    void show(bool animated);
    // Takes it off screen (and out of its super view).
    void hide(bool animated);
    bool isShowing() const { return showing_; }
    // What is on screen: {"kind": "toast", "text", "align", "verticalAlign", ...}.
    nlohmann::json describe() const;

    // The shell's notices: shows `text` over the key window (main thread).
    // Empty text shows nothing.
    static void show(const std::string& text, int verticalAlignment);

    // Toasts on screen, oldest first.
    static std::vector<std::shared_ptr<H5PUIToast>> visibleToasts();

    struct Shown {
        std::string text;
        int verticalAlignment = H5PUIToastVerticalAlignmentCenter;
    };
    // Every toast shown since the last clear, oldest first (bounded).
    static std::vector<Shown> shownToasts();
    static void clearShownToasts();
    // Takes every toast off screen without animation (tests).
    static void reset();

private:
    std::weak_ptr<platform::UIView> superView_;
    bool rich_ = false;
    bool showing_ = false;
    std::optional<platform::TimerId> hideTimer_;
};
