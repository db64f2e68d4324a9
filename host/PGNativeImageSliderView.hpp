#pragma once
// The image slider: a full-window view paging through images, with an
// indicator, optional looping and zooming. In preview mode a long press on an
// image is reported to the delegate with the image's index, its address as
// given and its file path. Main thread only.
//
// Image sources are untrusted: each is resolved to a file the page may read
// (script paths and relative paths against the base URL; remote addresses
// are not fetched) and decoded under the image layer's pixel cap. An image
// that is missing, not an image, or too large shows nothing; nothing is
// reported for it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Views.hpp"

class SLVCoreAppContext;
class PGNativeImageSliderView;

class PGNativeImageSliderViewDelegate {
public:
    virtual ~PGNativeImageSliderViewDelegate() = default;
    virtual void longPressForIndex(PGNativeImageSliderView& slider, long long index, const std::string& url,
                                   const std::string& path) = 0;
    // The slider left preview mode and is gone (optional).
    virtual void imageSliderViewDidExit(PGNativeImageSliderView& slider) {}
};

class PGNativeImageSliderView : public platform::UIView {
public:
    // Indicator styles.
    enum Indicator : long long { IndicatorNone = 0, IndicatorDefault = 1, IndicatorNumber = 2 };

    struct Slide {
        std::string url;   // the "src" as given
        std::string path;  // the file it names ("" when none)
        std::string base;  // the base URL it is resolved against
        bool shown = false;  // decoded and shown
        int width = 0, height = 0;
    };

    // Options: "images" [{"src"}], "current", "loop", "fullscreen",
    // "indicator", "baseURL". Images are resolved when the context is set.
    static std::shared_ptr<PGNativeImageSliderView> initWithOptions(const nlohmann::json& options);

    std::weak_ptr<PGNativeImageSliderViewDelegate> delegate;  // not retained
    // The application whose paths resolve the image sources; resolves them
    // and decodes the images off the main queue (a slide shows once decoded).
    void setContext(const std::shared_ptr<SLVCoreAppContext>& context);
    // Replaces the images with `images` ([{"src"}...]), or appends them,
    // resolved against `baseURL` in `context`; the current page stays where
    // it was when still inside the images. Main thread only.
    void setContentImages(const nlohmann::json& images, const std::string& baseURL, bool append,
                          const std::shared_ptr<SLVCoreAppContext>& context);
    void setBelongTo(int belongTo) { belongTo_ = belongTo; }
    int belongTo() const { return belongTo_; }
    void setSliderBackgroundColor(const std::string& css) { sliderBackgroundColor_ = css; }
    const std::string& sliderBackgroundColor() const { return sliderBackgroundColor_; }
    void setPreviewMode(bool on) { previewMode_ = on; }
    bool previewMode() const { return previewMode_; }
    void setZoomEnabled(bool on) { zoomEnabled_ = on; }
    bool zoomEnabled() const { return zoomEnabled_; }

    const nlohmann::json& options() const { return options_; }
    const std::vector<Slide>& slides() const { return slides_; }
    // The page shown, clamped into the images (0 without images).
    long long currentIndex() const { return current_; }
    bool loops() const { return loop_; }
    long long indicator() const { return indicator_; }

    // Leaves preview mode: the slider goes away and the delegate hears of it.
    void exitBroswerMode();
    bool isOpen() const { return open_; }

    // ---- the user (tests and the "user" script line)
    // Pages to an image (wrapping when looping); false outside the images.
    bool swipeTo(long long index);
    // Long-presses an image in preview mode; false when there is no such
    // image, it shows nothing, or the slider is closed.
    bool longPress(long long index);
    // {"kind": "preview", "images": [{"url", "shown"}...], "current", "indicator", "loop", "background"}.
    nlohmann::json describe() const;
    // The open preview-mode slider shown in the key window or `root` (the
    // latest added); sliders inside native views are not previews.
    static std::shared_ptr<PGNativeImageSliderView> shownIn(const std::shared_ptr<platform::UIView>& root);

private:
    void resolve(const std::shared_ptr<SLVCoreAppContext>& context);
    void appendSlides(const nlohmann::json& images, const std::string& base);
    nlohmann::json options_;
    std::vector<Slide> slides_;
    long long current_ = 0;
    bool loop_ = false;
    long long indicator_ = IndicatorDefault;
    int belongTo_ = 0;
    std::string sliderBackgroundColor_ = "#000000";
    bool previewMode_ = false;
    bool zoomEnabled_ = false;
    bool open_ = true;
    std::uint64_t decodeRound_ = 0;
};
