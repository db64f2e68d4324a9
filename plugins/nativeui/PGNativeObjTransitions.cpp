// Transitions between native views and the views' own animations.
#include "host/PGPluginParamHelper.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVCoreAppWindow.hpp"
#include "plugins/nativeui/PGNVAnimation.hpp"
#include "plugins/nativeui/PGNativeObj.hpp"

namespace P = PGPluginParamHelper;
using nlohmann::json;

namespace {
// The error a transition answers when its view cannot be found.
constexpr int kTransitionViewNotFound = -1;
}  // namespace

// Finds or builds the view for one side of a transition. A "viewId" is tried as a native id first
// and then as the page's own id; if neither fits, the same value is read as a description of a new
// view.
std::shared_ptr<PGNativeView> PGNativeObj::viewFromJSON(const json& value) {
    auto ctx = appContext();
    if (!value.is_object() || !ctx) return nullptr;
    auto& window = ctx->appWindow();
    if (auto viewID = P::getStringFromDict(value, "viewId")) {
        auto found = std::dynamic_pointer_cast<PGNativeView>(window.getNativeViewById(*viewID));
        if (!found) found = std::dynamic_pointer_cast<PGNativeView>(window.getNativeViewByJSId(*viewID));
        if (found) return found;
    }
    // An anonymous view showing a bitmap and a text.
    SLVImageRef image;
    if (auto uuid = P::getStringFromDict(value, "uuid")) image = bitmapImage(*uuid);
    std::string text;
    json textStyles, textRect;
    if (auto texts = P::getObjectFromDict(value, "texts")) {
        text = P::getStringFromDict(*texts, "value").value_or("");
        textStyles = texts->value("textStyles", json());
        textRect = texts->value("textRect", json());
    }
    // With neither an image nor a text there is nothing to show, so no view is created and the
    // caller sees null.
    if (!image && text.empty()) return nullptr;
    // A freshly generated id keeps the new view apart from those the page has named.
    auto view = createNativeViewById(PGObject::genUUID("N__nativeView"), std::nullopt, json(), json(), json(), json());
    if (!view) return nullptr;
    // The image is drawn before the text, so the order of the two calls matters.
    if (image) view->drawImage("", image, json(), json(), "");
    if (!text.empty()) drawTextSteps(text, false, textRect, textStyles, "", view);
    return view;
}

// Arguments are the options, the bottom view, the top view and the callback id. The bottom view is
// required, and without it the call answers an error before anything is shown.
void PGNativeObj::startAnimation(const PGMethod& m) {
    const std::string cb = P::getString(m.arguments, 3).value_or("");
    auto ctx = appContext();
    const json* first = P::at(m.arguments, 1);
    auto bottom = first ? viewFromJSON(*first) : nullptr;
    if (!ctx || !bottom) return toErrorCallback(cb, kTransitionViewNotFound);
    const json* opts = P::at(m.arguments, 0);
    auto options = PGNVAnimationOptions::optionsWithJSON(opts ? *opts : json());
    std::shared_ptr<PGNativeView> top;
    // Only the two pop types use a second view. If it can't be found, PopIn becomes SlideInRight
    // and PopOut becomes SlideOutRight, and the bottom view moves alone.
    if (options->type == PGNVAnimationOptions::PopIn || options->type == PGNVAnimationOptions::PopOut) {
        const json* second = P::at(m.arguments, 2);
        top = second ? viewFromJSON(*second) : nullptr;
        if (!top)
            options->type = options->type == PGNVAnimationOptions::PopIn ? PGNVAnimationOptions::SlideInRight
                                                                         : PGNVAnimationOptions::SlideOutRight;
    }
    // The state before anything is shown, to undo the transition later.
    const bool bottomHidden = bottom->hidden, bottomIn = bottom->superview() != nullptr;
    const bool topHidden = top && top->hidden, topIn = top && top->superview() != nullptr;
    auto& window = ctx->appWindow();
    // Only when the top view is already on screen and the bottom one isn't is the bottom view
    // shown with the top one as reference.
    if (!top || !top->superview() || bottom->superview()) window.showNView(bottom);
    else window.showNView(bottom, top);
    if (top) window.showNView(top);

    auto weak = weakSelf<PGNativeObj>();
    // The weak reference lets the plugin go away during the animation; its end is then not
    // reported.
    auto animation = PGNVAnimation::beginAnimationView(top, bottom, options, [weak, cb](PGNVAnimation&) {
        if (auto self = weak.lock()) self->toSucessCallback(cb, json(0));
    });
    _NVAnimations.push_back(animation);
    animation->bottomViewHidden = bottomHidden;
    animation->bottomViewInSuperview = bottomIn;
    if (top) {
        animation->topViewHidden = topHidden;
        animation->topViewInSuperview = topIn;
    }
}

void PGNativeObj::clearAllAnimations() {
    // The list is moved out first, so the loop isn't disturbed if clearing an animation leads back
    // to _NVAnimations.
    auto list = std::move(_NVAnimations);
    _NVAnimations.clear();
    for (const auto& a : list) a->clearAnimation();
}

void PGNativeObj::clearAnimation(const PGMethod&) { clearAllAnimations(); }

// Animates a single view, with the options at index 2. A missing view answers the same code as in
// startAnimation.
void PGNativeObj::view_animate(const PGMethod& m) {
    const std::string cb = P::getString(m.arguments, 3).value_or("");
    auto view = viewAt(m);
    if (!view) return toErrorCallback(cb, kTransitionViewNotFound);
    const json* opts = P::at(m.arguments, 2);
    auto weak = weakSelf<PGNativeObj>();
    view->animationWithOptins(opts ? *opts : json(), [weak, cb] {
        if (auto self = weak.lock()) self->toSucessCallback(cb, json(0));
    });
}
