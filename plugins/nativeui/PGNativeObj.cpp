/*
 * Carries out the page's calls on native views by finding the view in the application window and
 * passing the work on to the window, the owning frame or the view itself. View and crateSubNViews
 * both create through createNativeViewById, which draws the first items through __draw. Later
 * style changes from setStyle and updateSubNViews go through restyle, so that the owner lays the
 * view out again. The app context is looked up on each call, and without it a call ends early.
 * registerClass ties the page's method names to the members.
 */
#include "plugins/nativeui/PGNativeObj.hpp"

#include "host/PGPluginParamHelper.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "host/SLVCoreAppWindow.hpp"
#include "host/SLVStrings.hpp"
#include "platform/MainLoop.hpp"
#include "platform/ObjectRuntime.hpp"
#include "plugins/nativeui/PGNVAnimation.hpp"

namespace P = PGPluginParamHelper;
using nlohmann::json;

namespace {
// Stands for the native selectors other plugins look up before calling.
int g_selectorMark = 0;
}  // namespace

void PGNativeObj::registerClass() {
    PGMethodTable<PGNativeObj> t;
    // Marked `none`: the page passes these no callback (views are made,
    // changed and drawn in place; bitmaps made and freed).
    constexpr auto none = PGAnswer::Nothing;
    t.def("View", &PGNativeObj::View, none)
        .def("crateSubNViews", &PGNativeObj::crateSubNViews, none)
        .def("updateSubNViews", &PGNativeObj::updateSubNViews, none)
        .def("Navigationbar", &PGNativeObj::Navigationbar, none)
        .def("show", &PGNativeObj::show, none)
        .def("hide", &PGNativeObj::hide, none)
        .def("view_close", &PGNativeObj::view_close, none)
        .def("setStyle", &PGNativeObj::setStyle, none)
        .def("view_reset", &PGNativeObj::view_reset, none)
        .def("view_restore", &PGNativeObj::view_restore, none)
        .def("isVisible", &PGNativeObj::isVisible)
        .def("getViewById", &PGNativeObj::getViewById)
        // drawing, input and events
        .def("view_draw", &PGNativeObj::view_draw, none)
        .def("drawText", &PGNativeObj::drawText, none)
        .def("drawRichText", &PGNativeObj::drawRichText, none)
        .def("view_drawRect", &PGNativeObj::view_drawRect, none)
        .def("drawBitmap", &PGNativeObj::drawBitmap, none)
        .def("drawInput", &PGNativeObj::drawInput, none)
        .def("view_clearRect", &PGNativeObj::view_clearRect, none)
        .def("getInputFocusById", &PGNativeObj::getInputFocusById)
        .def("setInputFocusById", &PGNativeObj::setInputFocusById, none)
        .def("getInputValueById", &PGNativeObj::getInputValueById)
        .def("setImages", &PGNativeObj::setImages, none)
        .def("addImages", &PGNativeObj::addImages, none)
        .def("currentImageIndex", &PGNativeObj::currentImageIndex)
        .def("addEventListener", &PGNativeObj::addEventListener, PGAnswer::Stream)  // every event of the view
        .def("setEventListener", &PGNativeObj::setEventListener, PGAnswer::Stream)
        .def("interceptTouchEvent", &PGNativeObj::interceptTouchEvent, none)
        .def("setTouchEventRect", &PGNativeObj::setTouchEventRect, none)
        .def("updateFromHtml", &PGNativeObj::updateFromHtml, none)
        // transitions
        .def("startAnimation", &PGNativeObj::startAnimation)
        .def("clearAnimation", &PGNativeObj::clearAnimation, none)
        .def("view_animate", &PGNativeObj::view_animate)
        // bitmaps
        .def("Bitmap", &PGNativeObj::Bitmap, none)
        .def("clear", &PGNativeObj::clear, none)
        .def("bitmapRecycle", &PGNativeObj::bitmapRecycle, none)
        .def("load", &PGNativeObj::load)
        .def("loadBase64Data", &PGNativeObj::loadBase64Data)
        .def("save", &PGNativeObj::save)
        .def("captureWebview", &PGNativeObj::captureWebview)
        .def("toBase64Data", &PGNativeObj::toBase64Data)
        .def("getItems", &PGNativeObj::getItems)
        .def("getBitmapById", &PGNativeObj::getBitmapById);
    // The lines after the registration let other plugins find the two lookups by selector. A
    // selector the class already answers is left as it is, and a failed registration (null) adds
    // none.
    auto* cls = host::registerPlugin<PGNativeObj>("PGNativeObj", std::move(t));
    auto& rt = platform::ObjectRuntime::shared();
    for (const char* sel : {"__getNativeViewById:", "__getNativeViewByJSId:"})
        if (cls && !rt.respondsTo(cls, sel)) rt.addMethod(cls, sel, "@@:@", &g_selectorMark);
}

// The transitions are undone while the members still exist, so a completion run from here still
// finds the plugin's lists.
PGNativeObj::~PGNativeObj() {
    clearAllAnimations();
}

// Positions count from 0 in the page's argument array: load has two arguments ahead of its
// callback id, save three. Names not listed get 0.
std::size_t PGNativeObj::callbackIdIndexOf(const std::string& name) const {
    if (name == "load" || name == "loadBase64Data" || name == "captureWebview") return 2;
    if (name == "save" || name == "startAnimation" || name == "view_animate") return 3;
    if (name == "addEventListener" || name == "setEventListener") return 3;
    return 0;
}

json PGNativeObj::optionsWithJSexecWebviewId(const std::string& webviewID) {
    if (webviewID.empty()) return json::object();
    return {{"_A", webviewID}};
}

// A missing argument, a lost context, an unknown id and a view of another class all come back as
// nullptr, so callers need one test. show, hide and view_close also count on it for the context: a
// view found here means appContext() was there.
std::shared_ptr<PGNativeView> PGNativeObj::viewAt(const PGMethod& m, std::size_t index) const {
    auto id = P::getString(m.arguments, index);
    auto ctx = appContext();
    if (!id || !ctx) return nullptr;
    return std::dynamic_pointer_cast<PGNativeView>(ctx->appWindow().getNativeViewById(*id));
}

std::shared_ptr<platform::UIView> PGNativeObj::__getNativeViewById(const std::string& viewID) {
    auto ctx = appContext();
    return ctx ? ctx->appWindow().getNativeViewById(viewID) : nullptr;
}

std::shared_ptr<platform::UIView> PGNativeObj::__getNativeViewByJSId(const std::string& jsID) {
    auto ctx = appContext();
    return ctx ? ctx->appWindow().getNativeViewByJSId(jsID) : nullptr;
}

// Returns nullptr without an app context. A string type names the kind of view; with another JSON
// type viewType stays empty and the styles pass through unchanged.
std::shared_ptr<PGNativeView> PGNativeObj::createNativeViewById(const std::string& viewID,
                                                                const std::optional<std::string>& jsID,
                                                                const json& styles, const json& items,
                                                                const json& type, const json& options) {
    QV_ASSERT_MAIN_THREAD();
    auto ctx = appContext();
    if (!ctx) return nullptr;
    json s = styles;
    std::string viewType;
    if (type.is_string()) {
        // Styles that are no object become {}, because operator[] with a key throws on an array or
        // a number. The base URL of the frame from JSFrameContext is then added to the copy, or an
        // empty text when there is no frame.
        s = styles.is_object() ? styles : json::object();
        auto frame = JSFrameContext();
        s[g_slv_string_baseURL] = frame ? frame->baseURL : "";
        viewType = type.get<std::string>();
    }
    auto view = ctx->appWindow().createNativeViewById(viewID, jsID.value_or(""), s, viewType);
    // Set before the items are drawn. The pointer is weak, so a view that lives on in the window
    // does not keep the plugin alive.
    view->context = weakSelf<PGPlugin>();
    view->JSContext = view->context;
    if (view->imageSlider) view->imageSlider->setContext(ctx);
    if (items.is_array()) __draw(items, view, options);
    return view;
}

// Only the view id is required. Missing styles, items or type turn into JSON null: null items draw
// nothing and a null type leaves the view type empty.
void PGNativeObj::View(const PGMethod& m) {
    auto viewID = P::getString(m.arguments, 1);
    if (!viewID) return;
    const json* styles = P::at(m.arguments, 2);
    const json* items = P::at(m.arguments, 3);
    const json* type = P::at(m.arguments, 4);
    createNativeViewById(*viewID, P::getString(m.arguments, 0), styles ? *styles : json(), items ? *items : json(),
                         type ? *type : json(), optionsWithJSexecWebviewId(m.htmlID));
}

void PGNativeObj::crateSubNViews(const PGMethod& m) {
    auto ctx = appContext();
    if (!ctx) return;
    for (const auto& el : m.arguments) {
        if (!el.is_object()) continue;
        auto jsID = P::getStringFromDict(el, "id");
        auto uuid = P::getStringFromDict(el, "uuid");
        const std::string viewID = uuid ? *uuid : PGObject::genUUID("N__nativeView");
        auto frame = ctx->appWindow().getFrameByID(m.htmlID);
        // A page opened by another one draws on behalf of its opener: for a frame with openerID
        // "A" the options become {"_A": "A"}. Without a frame or an opener the calling page's own
        // id is used.
        const std::string drawTo = frame && !frame->openerID.empty() ? frame->openerID : m.htmlID;
        const json styles = el.contains("styles") && el["styles"].is_object() ? el["styles"] : json();
        auto view = createNativeViewById(viewID, jsID, styles, el.value("tags", json()), el.value("type", json()),
                                         optionsWithJSexecWebviewId(drawTo));
        if (!view) continue;
        view->addFeatureMask(2);
        if (frame) {
            // restyle reads belongTo and parent to find the frame that lays the view out, so they
            // are filled in together with the append.
            view->belongTo = PGNativeView::BelongToFrame;
            view->parent = frame->frameID();
            frame->appendNView(view, viewID);
        }
    }
}

// The new options are stored first, then the owner is asked for a layout. When the owning frame is
// no longer found, or the view belongs to neither a frame nor the window, the options change
// without a layout.
void PGNativeObj::restyle(const std::shared_ptr<PGNativeView>& view, const json& styles) {
    if (!view || !styles.is_object()) return;
    view->setOptions(styles);
    auto ctx = appContext();
    if (!ctx) return;
    if (view->belongTo == PGNativeView::BelongToFrame) {
        if (auto frame = ctx->appWindow().getFrameByID(view->parent)) frame->layoutNView(view);
    } else if (view->belongTo == PGNativeView::BelongToWindow) {
        ctx->appWindow().layoutNView(view);
    }
}

void PGNativeObj::updateSubNViews(const PGMethod& m) {
    auto ctx = appContext();
    if (!ctx) return;
    for (const auto& el : m.arguments) {
        if (!el.is_object()) continue;
        auto jsID = P::getStringFromDict(el, "id");
        if (!jsID) continue;
        auto view = std::dynamic_pointer_cast<PGNativeView>(ctx->appWindow().getNativeViewByJSId(*jsID));
        if (!view) continue;
        // Styles come before tags, so the items are drawn into a view that has its new options.
        if (auto styles = P::getObjectFromDict(el, "styles")) restyle(view, *styles);
        if (auto tags = P::getArrayFromDict(el, "tags")) __draw(*tags, view, optionsWithJSexecWebviewId(m.htmlID));
    }
}

void PGNativeObj::Navigationbar(const PGMethod& m) {
    auto ctx = appContext();
    auto viewID = P::getString(m.arguments, 1);
    auto frameID = P::getString(m.arguments, 3);
    if (!ctx || !viewID || !frameID) return;
    auto styles = P::getObject(m.arguments, 2);
    auto& window = ctx->appWindow();
    // An id that already names a bar only updates its options; tags in the styles are drawn at
    // creation alone.
    if (auto bar = std::dynamic_pointer_cast<PGNativeNavigationbar>(window.getNativeViewById(*viewID))) {
        bar->setOptions(styles ? *styles : json());
        return;
    }
    auto bar = window.createNavigationbarById(*viewID, styles ? *styles : json::object(), *frameID,
                                              weakSelf<PGPlugin>().lock());
    bar->context = weakSelf<PGPlugin>();
    auto frame = window.getFrameByID(*frameID);
    if (styles)
        if (auto tags = P::getArrayFromDict(*styles, "tags")) {
            const std::string drawTo = frame && !frame->openerID.empty() ? frame->openerID : m.htmlID;
            __draw(*tags, bar, optionsWithJSexecWebviewId(drawTo));
        }
    // A bar whose frame is not found is still created and drawn, but no frame lays it out here.
    if (frame) {
        frame->appendNView(bar, *viewID);
        frame->layoutNView(bar);
    }
}

void PGNativeObj::show(const PGMethod& m) {
    if (auto v = viewAt(m)) appContext()->appWindow().showNView(v);
}

void PGNativeObj::hide(const PGMethod& m) {
    if (auto v = viewAt(m)) appContext()->appWindow().hiddenNView(v);
}

void PGNativeObj::view_close(const PGMethod& m) {
    if (auto v = viewAt(m)) appContext()->appWindow().closeNView(v);
}

void PGNativeObj::setStyle(const PGMethod& m) {
    auto styles = P::getObject(m.arguments, 2);
    if (auto v = viewAt(m); v && styles) restyle(v, *styles);
}

void PGNativeObj::view_reset(const PGMethod& m) {
    if (auto v = viewAt(m)) v->resetDraw();
}

void PGNativeObj::view_restore(const PGMethod& m) {
    if (auto v = viewAt(m)) v->restore();
}

// Looks at the view's own flag and direct superview; a hidden ancestor does not turn the answer to
// false.
SyncResult PGNativeObj::isVisible(const PGMethod& m) {
    auto v = viewAt(m);
    if (!v) return resultWithNull();
    return resultWithBool(v->superview() != nullptr && !v->hidden);
}

// Finds the view by its JS id, unlike the methods that use viewAt, and takes views of classes
// other than PGNativeView too. The styles in the answer are an object even when the view has none.
SyncResult PGNativeObj::getViewById(const PGMethod& m) {
    auto jsID = P::getString(m.arguments, 0);
    auto ctx = appContext();
    if (!jsID || !ctx) return resultWithNull();
    auto view = ctx->appWindow().getNativeViewByJSId(*jsID);
    if (!view) return resultWithNull();
    return resultWithJSON({{"id", view->viewName},
                           {"uuid", view->viewUUID},
                           {"type", view->identity},
                           {"styles", view->options.is_object() ? view->options : json::object()}});
}

// Ends in the same window calls as show, hide and view_close, so a drag leaves the view in the
// state a page call would. Other classes of view are ignored, as the cast gives nullptr.
void PGNativeObj::drag_view(const std::shared_ptr<platform::UIView>& view, int action) {
    auto nv = std::dynamic_pointer_cast<PGNativeView>(view);
    auto ctx = appContext();
    if (!nv || !ctx) return;
    auto& window = ctx->appWindow();
    switch (action) {
        case 2: window.showNView(nv); break;
        case 3: window.hiddenNView(nv); break;
        case 4: window.closeNView(nv); break;
        default: break;
    }
}
