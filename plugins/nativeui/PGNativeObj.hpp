#pragma once
// The native view plugin (feature "NativeObj"): native views, navigation bars
// and sub-views of pages, drawing into them, input fields and view events,
// transitions between views, and the bitmap objects.
//
// Every page method runs on the main thread. View methods take the view id
// in argument 1; an id that names no view, a missing frame or an argument of
// the wrong type makes a method without a callback do nothing and a
// synchronous one return null. Methods marked "no answer" never call a
// callback; the others answer their callback id (at the argument index
// `callbackIdIndexOf` gives) once, with an error when they cannot start.
// Answers arriving after the plugin is gone go nowhere.
//
// The views live in the application window and the frames, not here; the
// plugin keeps its transitions and bitmaps. Its destruction first undoes
// every transition in list order, then lets the lists go.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/PGNativeView.hpp"
#include "host/PGPlugin.hpp"
#include "host/SLVImage.hpp"
#include "host/SLVNView.hpp"

class PGNVAnimation;
class PGBitmapObj;

class PGNativeObj : public PGPlugin, public SLVNativeViewProvider, public PGNativeViewContext {
public:
    static void registerClass();

    PGNativeObj() = default;
    ~PGNativeObj() override;

    std::size_t callbackIdIndexOf(const std::string& pageMethod) const override;

    // ---- views (PGNativeObj.cpp / PGNativeObjViews.cpp); no answer unless said
    // 0 JS id, 1 view id, 2 styles, 3 draw items, 4 view type.
    void View(const PGMethod& m);
    // Every argument: {"id", "uuid", "styles", "tags", "type"}; sub-views of the calling page.
    void crateSubNViews(const PGMethod& m);
    // Every argument: {"id", "styles", "tags"}, the view named by JS id.
    void updateSubNViews(const PGMethod& m);
    // 1 view id, 2 styles, 3 frame id.
    void Navigationbar(const PGMethod& m);
    void show(const PGMethod& m);
    void hide(const PGMethod& m);
    void view_close(const PGMethod& m);
    void setStyle(const PGMethod& m);
    void view_reset(const PGMethod& m);
    void view_restore(const PGMethod& m);
    // Synchronous: shown (in a superview and not hidden); null for an unknown id.
    SyncResult isVisible(const PGMethod& m);
    // Synchronous, argument 0 JS id: {"id", "uuid", "type", "styles"} or null.
    SyncResult getViewById(const PGMethod& m);

    // Operations for the window plugin and the host.
    std::shared_ptr<platform::UIView> __getNativeViewById(const std::string& viewID) override;
    std::shared_ptr<platform::UIView> __getNativeViewByJSId(const std::string& jsID) override;
    // Ends of drag gestures: 2 shows, 3 hides, 4 closes; other codes do nothing.
    void drag_view(const std::shared_ptr<platform::UIView>& view, int action) override;
    std::shared_ptr<PGNativeView> createNativeViewById(const std::string& viewID, const std::optional<std::string>& jsID,
                                                       const nlohmann::json& styles, const nlohmann::json& items,
                                                       const nlohmann::json& type, const nlohmann::json& options);
    // {"_A": web view id}, empty for an empty id.
    static nlohmann::json optionsWithJSexecWebviewId(const std::string& webviewID);

    // ---- drawing, input and events (PGNativeObjDraw.cpp); no answer unless said
    void view_draw(const PGMethod& m);
    void drawText(const PGMethod& m);
    void drawRichText(const PGMethod& m);
    void view_drawRect(const PGMethod& m);
    void drawBitmap(const PGMethod& m);
    void drawInput(const PGMethod& m);
    void view_clearRect(const PGMethod& m);
    // Synchronous: false when the view or element is missing or no input.
    SyncResult getInputFocusById(const PGMethod& m);
    void setInputFocusById(const PGMethod& m);
    // Synchronous: the input's text or null.
    SyncResult getInputValueById(const PGMethod& m);
    void setImages(const PGMethod& m);
    void addImages(const PGMethod& m);
    // Synchronous: the slider's index; null for another kind of view.
    SyncResult currentImageIndex(const PGMethod& m);
    void addEventListener(const PGMethod& m);
    void setEventListener(const PGMethod& m);
    void interceptTouchEvent(const PGMethod& m);
    void setTouchEventRect(const PGMethod& m);
    void updateFromHtml(const PGMethod& m);
    // The draw interpreter: items in order; anything but an array draws nothing.
    void __draw(const nlohmann::json& items, const std::shared_ptr<PGNativeView>& view, const nlohmann::json& options);
    static bool isGifFile(const std::string& path);

    // ---- transitions (PGNativeObjTransitions.cpp)
    // 0 options, 1 first view, 2 second view, 3 callback id; answers 0 when
    // the transition ends (also when it is cleared before its end), error -1
    // at once when the first view cannot be found.
    void startAnimation(const PGMethod& m);
    // Undoes every transition; a transition still running answers its 0 then.
    void clearAnimation(const PGMethod& m);
    // 1 view id, 2 options, 3 callback id; answers 0 at the end, error -1 at
    // once for an id that names no view.
    void view_animate(const PGMethod& m);
    const std::vector<std::shared_ptr<PGNVAnimation>>& animations() const { return _NVAnimations; }

    // ---- bitmap objects (PGNativeObjBitmap.cpp) ----
    void Bitmap(const PGMethod& m);
    void clear(const PGMethod& m);
    void bitmapRecycle(const PGMethod& m);
    void load(const PGMethod& m);
    void loadBase64Data(const PGMethod& m);
    void save(const PGMethod& m);
    void captureWebview(const PGMethod& m);
    SyncResult toBase64Data(const PGMethod& m);
    SyncResult getItems(const PGMethod& m);
    SyncResult getBitmapById(const PGMethod& m);
    std::shared_ptr<PGBitmapObj> __getBitmapById(const std::string& bitmapID) const;
    // The current image of the first bitmap with that id, reloaded from its
    // backing file when it was recycled; nullptr when there is none.
    SLVImageRef bitmapImage(const std::string& bitmapID);
    std::string errorMsgWithCode(int code) const override;
    void toSucessCallback(const std::string& callbackId, const std::string& webviewID, const nlohmann::json& json,
                          bool keepCallback);
    using PGPlugin::toSucessCallback;
    // ---- end bitmap objects ----

private:
    std::shared_ptr<PGNativeView> viewAt(const PGMethod& m, std::size_t index = 1) const;
    void restyle(const std::shared_ptr<PGNativeView>& view, const nlohmann::json& styles);
    void drawImageSteps(const nlohmann::json& src, const nlohmann::json& sprite, const nlohmann::json& position,
                        const std::string& drawID, const std::shared_ptr<PGNativeView>& view);
    void drawTextSteps(const std::string& text, bool rich, const nlohmann::json& rect, const nlohmann::json& styles,
                       const std::string& drawID, const std::shared_ptr<PGNativeView>& view);
    void drawTextMethod(const PGMethod& m, bool rich);
    void setImagesMethod(const PGMethod& m, bool append);
    // Listens to an event of a view for the calling page: alongside its
    // other listeners (`add`) or in their place.
    void listenMethod(const PGMethod& m, bool add);
    // A readable file for a page path, "" when it maps nowhere or may not be read.
    std::string readablePath(const std::string& h5path) const;
    std::shared_ptr<PGNativeView> viewFromJSON(const nlohmann::json& value);
    void clearAllAnimations();

    std::vector<std::shared_ptr<PGNVAnimation>> _NVAnimations;

    // ---- bitmap members ----
    std::vector<std::shared_ptr<PGBitmapObj>> _bitmapObjs;
    // ---- end bitmap members ----
};
