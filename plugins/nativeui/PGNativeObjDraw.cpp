// Drawing into native views, their input fields and their events.
#include <algorithm>
#include <cctype>

#include "host/H5CoreTool.hpp"
#include "host/PGNativeImageSliderView.hpp"
#include "host/PGPluginParamHelper.hpp"
#include "host/PTPathUtil.hpp"
#include "host/SLVCore.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "host/SLVCoreAppWindow.hpp"
#include "host/SLVStrings.hpp"
#include "platform/AsciiText.hpp"
#include "plugins/nativeui/PGNativeObj.hpp"

namespace P = PGPluginParamHelper;
using nlohmann::json;

namespace {

// A missing key, an explicit null and a dict that isn't an object all give JSON null, so callers
// can pass on the result without checking first.
json valueOf(const json& dict, const char* key) {
    if (!dict.is_object()) return nullptr;
    auto it = dict.find(key);
    return it == dict.end() ? json() : *it;
}

}  // namespace

// Decided by the extension alone, in any letter case; the file isn't opened.
bool PGNativeObj::isGifFile(const std::string& path) {
    return platform::asciiEqualsIgnoringCase(PTPathUtil::pathExtension(path), "gif");
}

// Turns a page's path into a system path for the bitmap, image and font calls here. Relative paths
// are resolved against the base URL of the calling frame, and the read permission is tested on the
// resolved path. An empty string means no context, no path or no permission, and callers must test
// for it.
std::string PGNativeObj::readablePath(const std::string& h5path) const {
    auto ctx = appContext();
    if (!ctx || h5path.empty()) return "";
    auto frame = JSFrameContext();
    const std::string path = PTPathUtil::h5Path2SysPath(h5path, frame ? frame->baseURL : "", ctx);
    if (path.empty() || !PTPathUtil::allowsReadPath(path, ctx)) return "";
    return path;
}

// A string source is a file path, and an object with "__id__" is a Bitmap object. For any other
// source, or a refused path, the view still gets the call, with an empty path and a null image.
void PGNativeObj::drawImageSteps(const json& src, const json& sprite, const json& position, const std::string& drawID,
                                 const std::shared_ptr<PGNativeView>& view) {
    if (!view) return;
    std::string path;
    SLVImageRef image;
    if (src.is_string()) {
        path = readablePath(src.get<std::string>());
    } else if (src.is_object()) {
        if (auto id = P::getStringFromDict(src, "__id__")) image = bitmapImage(*id);
    }
    view->drawImage(path, image, sprite, position, drawID);
}

void PGNativeObj::drawTextSteps(const std::string& text, bool rich, const json& rect, const json& styles,
                                const std::string& drawID, const std::shared_ptr<PGNativeView>& view) {
    if (!view) return;
    // Works on a copy, because the font family may be written into it below. Styles that aren't an
    // object become null.
    json s = styles.is_object() ? styles : json();
    std::string fontFile;
    if (auto fontSrc = P::getStringFromDict(s, g_slv_string_fontSrc)) {
        const std::string path = readablePath(*fontSrc);
        if (!path.empty()) {
            // Each font file is read once a run: the family stays in the host's item store.
            std::optional<std::string> family;
            const json stored = SLVCore::Instance().getItemForKey(path);
            if (auto name = P::getStringFromDict(stored, "name")) {
                // A family already stored under this path spares reading the font file again.
                family = name;
            } else if (auto meta = H5CoreTool::dynamicLoadFontMeta(path); meta.is_object()) {
                family = P::getStringFromDict(meta, "name");
                // The metadata is stored even without a name. Such a font finds no family in the
                // store next time, so its file is read again.
                SLVCore::Instance().setItem(meta, path);
            }
            // The found family replaces one the page put in the styles. If none was found, the
            // styles stay as they were and no font file is passed on.
            if (family) {
                s[g_slv_string_family] = *family;
                fontFile = path;
            }
        }
    }
    view->drawText(text, rich, rect.is_object() ? rect : json(), s, drawID, fontFile);
}

// Draws the items in array order. An entry that is no object, has no tag or has an unknown tag is
// skipped, and the rest are still drawn.
void PGNativeObj::__draw(const json& items, const std::shared_ptr<PGNativeView>& view, const json& options) {
    if (!items.is_array() || !view) return;
    for (const auto& item : items) {
        if (!item.is_object()) continue;
        // An item without a tag names nothing to draw.
        auto tagText = P::getStringFromDict(item, g_slv_string_tag);
        if (!tagText) continue;
        // Tags match in any letter case, so "RichText" is handled like "richtext".
        const std::string tag = platform::asciiLower(*tagText);
        const std::string drawID = P::getStringFromDict(item, g_slv_string_id).value_or("");
        const json position = valueOf(item, g_slv_string_position);
        if (tag == "img") {
            drawImageSteps(valueOf(item, g_slv_string_src), valueOf(item, "sprite"), position, drawID, view);
        } else if (tag == "rect") {
            json fill = valueOf(item, "rectStyles");
            // A "rectStyles" object wins over the plain color, and with neither the rectangle is
            // white.
            if (!fill.is_object()) fill = P::getStringFromDict(item, g_slv_string_color).value_or("#FFFFFF");
            view->drawRect(position, fill, drawID);
        } else if (tag == "font" || tag == "richtext") {
            // Both tags take the same path and differ only in the rich flag.
            drawTextSteps(P::getStringFromDict(item, g_slv_string_text).value_or(""), tag == "richtext", position,
                          valueOf(item, "textStyles"), drawID, view);
        } else if (tag == "input") {
            json styles = valueOf(item, "inputStyles");
            if (!styles.is_object()) styles = json::object();
            // The page calls below set "wid" from the calling web view directly. Here it comes out
            // of the options passed to __draw, and is left out when they don't hold it.
            if (auto wid = P::getStringFromDict(options, "_A")) styles["wid"] = *wid;
            view->newInputControl(position, styles, drawID);
        }
    }
}

void PGNativeObj::view_draw(const PGMethod& m) {
    auto view = viewAt(m);
    const json* items = P::at(m.arguments, 2);
    if (view && items) __draw(*items, view, optionsWithJSexecWebviewId(m.htmlID));
}

// Shared body of drawText and drawRichText. After the text at index 2 come the rectangle, the
// styles and an optional draw id.
void PGNativeObj::drawTextMethod(const PGMethod& m, bool rich) {
    auto view = viewAt(m);
    if (!view) return;
    const auto& a = m.arguments;
    json styles = P::getObject(a, 4).value_or(json());
    // The test matters: indexing a JSON null would turn it into an object, and a call without
    // styles would then seem to have some.
    if (styles.is_object()) styles["wid"] = m.htmlID;
    const std::string drawID = a.size() >= 6 ? P::getString(a, 5).value_or("") : "";
    const json* rect = P::at(a, 3);
    drawTextSteps(P::getString(a, 2).value_or(""), rich, rect ? *rect : json(), styles, drawID, view);
}

void PGNativeObj::drawText(const PGMethod& m) { drawTextMethod(m, false); }
void PGNativeObj::drawRichText(const PGMethod& m) { drawTextMethod(m, true); }

void PGNativeObj::view_drawRect(const PGMethod& m) {
    auto view = viewAt(m);
    if (!view) return;
    const auto& a = m.arguments;
    const json* fill = P::at(a, 2);
    const json* rect = P::at(a, 3);
    const std::string drawID = a.size() >= 5 ? P::getString(a, 4).value_or("") : "";
    // The page sends the fill before the rectangle, but the view takes them the other way round.
    view->drawRect(rect ? *rect : json(), fill ? *fill : json(), drawID);
}

// Index 2 may be a path or a Bitmap object, as drawImageSteps sorts out. Missing arguments are
// passed on as null.
void PGNativeObj::drawBitmap(const PGMethod& m) {
    auto view = viewAt(m);
    if (!view) return;
    const auto& a = m.arguments;
    const json* src = P::at(a, 2);
    const json* sprite = P::at(a, 3);
    const json* position = P::at(a, 4);
    const std::string drawID = a.size() >= 6 ? P::getString(a, 5).value_or("") : "";
    drawImageSteps(src ? *src : json(), sprite ? *sprite : json(), position ? *position : json(), drawID, view);
}

void PGNativeObj::drawInput(const PGMethod& m) {
    auto view = viewAt(m);
    if (!view) return;
    const auto& a = m.arguments;
    // Starts from an empty object, not null as in drawTextMethod, so an input field gets its "wid"
    // even when the page sends no styles.
    json styles = P::getObject(a, 3).value_or(json::object());
    styles["wid"] = m.htmlID;
    const json* rect = P::at(a, 2);
    const std::string id = a.size() >= 5 ? P::getString(a, 4).value_or("") : "";
    view->newInputControl(rect ? *rect : json(), styles, id);
}

void PGNativeObj::view_clearRect(const PGMethod& m) {
    auto view = viewAt(m);
    if (!view) return;
    const json* rect = P::at(m.arguments, 2);
    view->clearRect(rect ? *rect : json(), P::getString(m.arguments, 3).value_or(""));
}

SyncResult PGNativeObj::getInputFocusById(const PGMethod& m) {
    auto view = viewAt(m);
    auto id = P::getString(m.arguments, 2);
    if (!view || !id) return resultWithBool(false);
    // The id may belong to a drawn image or text as well. The cast then gives null, and the answer
    // is false.
    auto input = std::dynamic_pointer_cast<PGNVInputControl>(view->getDrawByID(*id));
    return resultWithBool(input && input->hasFocus());
}

void PGNativeObj::setInputFocusById(const PGMethod& m) {
    auto view = viewAt(m);
    auto id = P::getString(m.arguments, 2);
    // The focus flag is read as a number: 0 takes the focus away and any other value gives it.
    // Without a number nothing changes.
    auto focus = P::getNumber(m.arguments, 3);
    if (!view || !id || !focus) return;
    if (auto input = std::dynamic_pointer_cast<PGNVInputControl>(view->getDrawByID(*id))) input->setFocus(*focus != 0);
}

// Null means there is no such input field, while an empty field answers with an empty string.
SyncResult PGNativeObj::getInputValueById(const PGMethod& m) {
    auto view = viewAt(m);
    auto id = P::getString(m.arguments, 2);
    if (!view || !id) return resultWithNull();
    auto input = std::dynamic_pointer_cast<PGNVInputControl>(view->getDrawByID(*id));
    if (!input) return resultWithNull();
    return resultWithString(input->text());
}

namespace {

// The image slider a view id names: a slider registered under it, or the
// slider of an "ImageSlider" native view.
std::shared_ptr<PGNativeImageSliderView> sliderOf(const std::shared_ptr<platform::UIView>& view) {
    if (auto slider = std::dynamic_pointer_cast<PGNativeImageSliderView>(view)) return slider;
    // Can be null for a native view without a slider, so callers must test the result.
    if (auto nview = std::dynamic_pointer_cast<PGNativeView>(view)) return nview->imageSlider;
    return nullptr;
}

}  // namespace

// Shared body of setImages and addImages. The view is looked up through the window and not with
// viewAt, because a slider may be registered without a PGNativeView around it.
void PGNativeObj::setImagesMethod(const PGMethod& m, bool append) {
    auto ctx = appContext();
    auto id = P::getString(m.arguments, 1);
    auto list = P::getArray(m.arguments, 2);
    if (!ctx || !id || !list) return;
    auto slider = sliderOf(ctx->appWindow().getNativeViewById(*id));
    if (!slider) return;
    auto frame = JSFrameContext();
    // The base URL goes along with the list, so that the slider can resolve relative image paths.
    slider->setContentImages(*list, frame ? frame->baseURL : "", append, ctx);
}

void PGNativeObj::setImages(const PGMethod& m) { setImagesMethod(m, false); }
void PGNativeObj::addImages(const PGMethod& m) { setImagesMethod(m, true); }

// Null tells the page that there is no slider; otherwise it gets the slider's own index.
SyncResult PGNativeObj::currentImageIndex(const PGMethod& m) {
    auto ctx = appContext();
    auto id = P::getString(m.arguments, 1);
    if (!ctx || !id) return resultWithNull();
    auto slider = sliderOf(ctx->appWindow().getNativeViewById(*id));
    if (!slider) return resultWithNull();
    return resultWithInt(slider->currentIndex());
}

// Shared body of addEventListener and setEventListener, which differ in the view method called and
// in the name given to the stream. Without a view, an event name and a callback id nothing is
// registered.
void PGNativeObj::listenMethod(const PGMethod& m, bool add) {
    auto view = viewAt(m);
    auto name = P::getString(m.arguments, 2);
    auto cb = P::getString(m.arguments, 3);
    if (!view || !name || !cb) return;
    if (add) view->addEvent(*name, *cb, m.htmlID);
    else view->setEvent(*name, *cb, m.htmlID);
    // Events answer the web view that listens.
    SLVCore::Instance().openStream(m.htmlID.empty() ? frameID() : m.htmlID, *cb, featureName(),
                                   add ? "addEventListener" : "setEventListener");
}

void PGNativeObj::addEventListener(const PGMethod& m) { listenMethod(m, true); }

void PGNativeObj::setEventListener(const PGMethod& m) { listenMethod(m, false); }

void PGNativeObj::interceptTouchEvent(const PGMethod& m) {
    // Leaving out the flag means true, so only an explicit false turns interception off.
    if (auto view = viewAt(m)) view->interceptTouchEvent(P::getBool(m.arguments, 2).value_or(true));
}

void PGNativeObj::setTouchEventRect(const PGMethod& m) {
    auto view = viewAt(m);
    const json* rect = P::at(m.arguments, 2);
    // Without a rectangle the view is still called, with null, and decides itself what that means.
    if (view) view->setTouchEventRect(rect ? *rect : json());
}

void PGNativeObj::updateFromHtml(const PGMethod& m) {
    auto view = viewAt(m);
    const json* value = P::at(m.arguments, 2);
    if (view) view->updateFromHtml(value ? *value : json());
}
