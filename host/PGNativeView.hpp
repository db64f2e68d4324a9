#pragma once
// Native views that pages create and draw into ("nviews"), their navigation
// bar kind and the input controls drawn into them. Main thread only.
//
// A view keeps what was drawn into it as a draw list in drawing order; an
// element drawn under a draw id replaces the element that had that id. The
// styles are kept as the page gave them (plus what the drawing plugin adds).
// `render` turns the list into RGBA pixels with libvips: images scaled into
// their rectangles, filled rectangles and text set in the font file the
// styles name. Paths in the list were checked by the plugin that drew them.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/PGNativeImageSliderView.hpp"
#include "host/SLVImage.hpp"
#include "host/SLVNView.hpp"
#include "platform/Image.hpp"

class PGPlugin;
class PGNativeView;

// The plugin a view reports its drag gestures to (its `context`).
class PGNativeViewContext {
public:
    virtual ~PGNativeViewContext() = default;
    virtual void drag_view(const std::shared_ptr<platform::UIView>& view, int action) = 0;
};

// An input field drawn into a native view.
class PGNVInputControl : public SLVNView {
public:
    std::string controlID;
    nlohmann::json style = nlohmann::json::object();
    platform::CGRect rect;
    bool hasFocus() const { return focus_; }
    void setFocus(bool focus) { focus_ = focus; }
    // The text typed so far (the field's own text view).
    const std::string& text() const { return text_; }
    void setText(std::string text) { text_ = std::move(text); }

private:
    bool focus_ = false;
    std::string text_;
};

class PGNativeView : public SLVNView {
public:
    // Where the view belongs: 2 the window, 3 a page (its `parent` frame).
    enum BelongTo : int { BelongToWindow = 2, BelongToFrame = 3 };

    struct DrawItem {
        enum Kind { Image, Rect, Text, Clear } kind = Rect;
        std::string drawID;          // "" when drawn without one
        nlohmann::json position;     // the rectangle as the page gave it
        nlohmann::json style;        // fill (colour text or styles) or text styles, unchanged
        std::string path;            // image file ("" when drawn from an image object)
        SLVImageRef image;           // image object, or nullptr
        nlohmann::json clip;         // the part of the image ("sprite"), as given
        std::string text;
        bool rich = false;
        std::string fontFile;        // the font file the text is set in ("" for the default)
    };

    void initWithOptions(const nlohmann::json& opts) override;
    // Takes new styles: their keys replace the view's ones.
    void setOptions(const nlohmann::json& styles);

    int belongTo = BelongToWindow;
    std::string parent;              // frame id of a page's view
    unsigned long featureMask = 0;
    void addFeatureMask(unsigned long mask) { featureMask |= mask; }
    std::weak_ptr<PGPlugin> context;  // the plugin that made it (not retained)
    // The slider of a view of the type "ImageSlider" (filling the view), else
    // nullptr; it pages through the images of the styles' "images".
    std::shared_ptr<PGNativeImageSliderView> imageSlider;

    // ---- drawing
    void drawImage(const std::string& path, const SLVImageRef& image, const nlohmann::json& clip,
                   const nlohmann::json& rect, const std::string& drawID);
    void drawRect(const nlohmann::json& rect, const nlohmann::json& fill, const std::string& drawID);
    void drawText(const std::string& text, bool rich, const nlohmann::json& rect, const nlohmann::json& styles,
                  const std::string& drawID, const std::string& fontFile = "");
    // An input field under `controlID`; a field with that id is replaced.
    std::shared_ptr<PGNVInputControl> newInputControl(const nlohmann::json& rect, const nlohmann::json& style,
                                                      const std::string& controlID);
    // With a draw id: takes that element away; without one: clears the rectangle.
    void clearRect(const nlohmann::json& rect, const std::string& drawID);
    // Forgets what was drawn (kept for `restore`); `restore` brings it back.
    void resetDraw();
    void restore();
    const std::vector<DrawItem>& drawList() const { return items_; }
    const DrawItem* drawItem(const std::string& drawID) const;
    // The element drawn under the id that is a view of its own (an input
    // control), or nullptr.
    std::shared_ptr<platform::UIView> getDrawByID(const std::string& drawID) const;
    const std::map<std::string, std::shared_ptr<PGNVInputControl>>& inputs() const { return inputs_; }

    // ---- events
    struct Listener {
        std::string callbackId;
        std::string webviewId;
    };
    void addEvent(const std::string& name, const std::string& callbackId, const std::string& webviewId);
    void setEvent(const std::string& name, const std::string& callbackId, const std::string& webviewId);
    std::vector<Listener> listeners(const std::string& name) const;
    // Sends `payload` to every listener of the event through the view's
    // plugin (kept callbacks); false when nobody listens.
    bool fireEvent(const std::string& name, const nlohmann::json& payload);
    void interceptTouchEvent(bool intercept) { interceptsTouch_ = intercept; }
    bool interceptsTouch() const { return interceptsTouch_; }
    void setTouchEventRect(const nlohmann::json& rect) { touchRect_ = rect; }
    const nlohmann::json& touchEventRect() const { return touchRect_; }
    void updateFromHtml(const nlohmann::json& value) { htmlValue_ = value; }
    const nlohmann::json& htmlValue() const { return htmlValue_; }

    // The user ends a drag on the view: the view's plugin hears the action.
    void endDrag(int action);

    // The view's own animation: {"type": "fade-in"|"fade-out"|other, "duration": ms (300)};
    // fades move the alpha, other types end at once. `complete` runs once at the end.
    void animationWithOptins(const nlohmann::json& options, std::function<void()> complete);

    // ---- layout: "left", "top", "width", "height" (numbers, "px" or "%" of
    // the container), defaults the whole container.
    void layoutIn(const platform::CGRect& container);

    // The draw list in RGBA pixels at one pixel a point, the size of the
    // view's frame (at least 1 × 1, at most 4096 on a side). Images are read
    // under the image layer's pixel cap; an image or font that cannot be
    // read leaves its element undrawn.
    std::optional<platform::image::PixelBuffer> render() const;
    // Parses a colour: "#RGB", "#RRGGBB", "#RRGGBBAA", "rgb(r,g,b)",
    // "rgba(r,g,b,a)"; 0xRRGGBBAA, nullopt when unreadable.
    static std::optional<std::uint32_t> parseColor(const std::string& text);
    // The rectangle a draw item's position names inside a view of `size`.
    static platform::CGRect resolveRect(const nlohmann::json& position, const platform::CGSize& size);

private:
    void put(DrawItem item);
    std::vector<DrawItem> items_;
    std::vector<DrawItem> saved_;
    bool hasSaved_ = false;
    std::map<std::string, std::shared_ptr<PGNVInputControl>> inputs_;
    std::map<std::string, std::vector<Listener>> listeners_;
    bool interceptsTouch_ = true;
    nlohmann::json touchRect_;
    nlohmann::json htmlValue_;
};

// A page's navigation bar: a native view that belongs to its page.
class PGNativeNavigationbar : public PGNativeView {
public:
    PGNativeNavigationbar() { belongTo = BelongToFrame; }
};
