#pragma once
// Small views beyond the plain view: images and image views, labels,
// buttons with target actions and per-state background images, and the
// activity indicator. Like every view, main thread only.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Views.hpp"

namespace platform {

// A decoded picture's size and its encoded bytes. Pixels stay encoded: the
// headless screen draws nothing, but sizes, scales and the bytes are real.
class UIImage : public Object {
public:
    using Bytes = std::vector<std::uint8_t>;

    // The main bundle's image of that name: "<name>" when it has an
    // extension, else "<name>@3x.png", "<name>@2x.png", "<name>.png" (the
    // first that exists), its scale taken from the "@Nx" suffix. nil when
    // there is no such file or it is not an image.
    static std::shared_ptr<UIImage> imageNamed(const std::string& name);
    // nil when the file is missing or not an image.
    static std::shared_ptr<UIImage> imageWithContentsOfFile(const std::filesystem::path& path, double scale = 1);
    static std::shared_ptr<UIImage> imageWithData(const Bytes& data, double scale = 1);
    // A drawn image of one colour (0xRRGGBBAA) and a size in points, PNG-encoded.
    // nil when the size is empty or above the pixel cap.
    static std::shared_ptr<UIImage> imageWithColor(std::uint32_t rgba, CGSize size, double scale = 1);

    // In points: pixels divided by the scale.
    CGSize size() const { return {pixelWidth_ / scale_, pixelHeight_ / scale_}; }
    double scale() const { return scale_; }
    int pixelWidth() const { return pixelWidth_; }
    int pixelHeight() const { return pixelHeight_; }
    const Bytes& data() const { return data_; }
    // Where the image came from ("" for drawn or data images).
    const std::string& source() const { return source_; }

private:
    int pixelWidth_ = 0;
    int pixelHeight_ = 0;
    double scale_ = 1;
    Bytes data_;
    std::string source_;
};

class UIImageView : public UIView {
public:
    UIImageView() = default;
    explicit UIImageView(CGRect frame) : UIView(frame) {}
    std::shared_ptr<UIImage> image;
};

enum NSTextAlignment : long long { NSTextAlignmentLeft = 0, NSTextAlignmentCenter = 1, NSTextAlignmentRight = 2 };

class UILabel : public UIView {
public:
    UILabel() = default;
    explicit UILabel(CGRect frame) : UIView(frame) {}
    std::string text;
    std::string textColor = "black";  // CSS text
    double fontSize = 17;              // the system font's point size
    bool boldFont = false;
    NSTextAlignment textAlignment = NSTextAlignmentLeft;
    long long numberOfLines = 1;
};

// Control states and events as bits.
enum UIControlState : unsigned long {
    UIControlStateNormal = 0,
    UIControlStateHighlighted = 1u << 0,
    UIControlStateDisabled = 1u << 1,
    UIControlStateSelected = 1u << 2,
};
enum UIControlEvents : unsigned long {
    UIControlEventTouchDown = 1u << 0,
    UIControlEventTouchUpInside = 1u << 6,
    UIControlEventValueChanged = 1u << 12,
};

class UIButton : public UIView {
public:
    using Action = std::function<void(UIButton& sender)>;

    UIButton() = default;
    explicit UIButton(CGRect frame) : UIView(frame) {}

    bool enabled = true;

    // A target and selector in one: the action runs for the events given.
    // Returns an id for `removeTarget`.
    std::size_t addTarget(Action action, unsigned long events);
    void removeTarget(std::size_t id);
    // Runs every action registered for any of `events`, in the order they
    // were added (a button that is disabled or hidden sends nothing).
    void sendActionsForControlEvents(unsigned long events);
    // Test handle: a finger down and up inside the button.
    bool tap();

    void setTitle(std::string title, unsigned long state) { titles_[state] = std::move(title); }
    std::string titleForState(unsigned long state) const;
    void setBackgroundImage(std::shared_ptr<UIImage> image, unsigned long state);
    // The image for the state, else the normal state's.
    std::shared_ptr<UIImage> backgroundImageForState(unsigned long state) const;
    void setImage(std::shared_ptr<UIImage> image, unsigned long state);
    std::shared_ptr<UIImage> imageForState(unsigned long state) const;

private:
    struct Target {
        std::size_t id;
        unsigned long events;
        Action action;
    };
    std::vector<Target> targets_;
    std::size_t nextTarget_ = 1;
    std::map<unsigned long, std::string> titles_;
    std::map<unsigned long, std::shared_ptr<UIImage>> backgroundImages_;
    std::map<unsigned long, std::shared_ptr<UIImage>> images_;
};

enum UIActivityIndicatorViewStyle : long long {
    UIActivityIndicatorViewStyleWhiteLarge = 0,
    UIActivityIndicatorViewStyleWhite = 1,
    UIActivityIndicatorViewStyleGray = 2,
};

class UIActivityIndicatorView : public UIView {
public:
    explicit UIActivityIndicatorView(UIActivityIndicatorViewStyle style = UIActivityIndicatorViewStyleWhite);
    UIActivityIndicatorViewStyle style;
    // Hidden while stopped, as the system's default.
    bool hidesWhenStopped = true;
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return animating_; }

private:
    bool animating_ = false;
};

}  // namespace platform
