// The native classes page script may reach through the reflection bridge.
// The list is deliberately short: value classes (strings, numbers, arrays,
// dictionaries), views, legacy alert views, the application object and the
// page's own web view.
// Every method is a plain C thunk whose types match its encoding.
#include "plugins/page/PGInvocationClasses.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "host/PageDataDepth.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "platform/Alerts.hpp"
#include "platform/Invocation.hpp"
#include "platform/UIApplication.hpp"
#include "platform/Views.hpp"
#include "plugins/page/JSImplements.hpp"
#include "plugins/page/PGInvocation.hpp"
#include "plugins/page/PGStruct.hpp"

using platform::Id;
using platform::Object;
using platform::ObjectRuntime;

namespace {

// Builds a T and hands it to the runtime under className. Adoption is a separate step from
// construction, so an object made with make_shared alone has no runtime class set by this code.
template <class T>
Id make(const char* className) {
    auto obj = std::make_shared<T>();
    ObjectRuntime::shared().adopt(*obj, className);
    return obj;
}

// Gives null both for a nil self and for an object of another C++ type, which is why the thunks
// below test the result and fall back to a neutral answer. The test goes by C++ type and not by
// runtime class: NSArray and NSMutableArray objects both pass as NSArrayValue.
template <class T>
T* as(Object* self) {
    return dynamic_cast<T*>(self);
}

// NSObject
Object* NSObject_init(Object* self, const char*) { return self; }
// The pointer goes into the class's own name string, so the caller borrows it and must not free
// it.
const char* NSObject_className(Object* self, const char*) { return self && self->isa() ? self->isa()->name.c_str() : nullptr; }
bool NSObject_respondsToSelector(Object* self, const char*, const char* sel) {
    return self && sel && self->respondsToSelector(sel);
}

// NSString
Object* NSString_stringWithUTF8String(Object*, const char*, const char* text) {
    // The thunk returns a raw pointer, so the new string needs another owner once the local Id is
    // gone. The autorelease pool keeps it until the caller has had a chance to retain it.
    return text ? platform::autorelease(reflection::makeString(text)) : nullptr;
}
unsigned long long NSString_length(Object* self, const char*) {
    auto* s = as<NSStringValue>(self);
    if (!s) return 0;
    // Counts from the UTF-8 bytes without converting. Continuation bytes (10xxxxxx) are skipped,
    // and each lead byte adds one unit, or two from 0xF0 up, where the character needs a surrogate
    // pair. The seven bytes 61, C3 A9, F0 9F 98 80 give 1 + 1 + 2 = 4.
    unsigned long long units = 0;   // UTF-16 code units
    for (unsigned char c : s->value) {
        if ((c & 0xC0) == 0x80) continue;
        units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}
// Borrowed from the string object: the pointer is good only while that object lives and its value
// is unchanged.
const char* NSString_UTF8String(Object* self, const char*) {
    auto* s = as<NSStringValue>(self);
    return s ? s->value.c_str() : nullptr;
}
// Leaves both operands alone and answers a new string. An argument that is nil or not a string
// counts as empty text, so the result is then a copy of self.
Object* NSString_stringByAppendingString(Object* self, const char*, Object* other) {
    auto* s = as<NSStringValue>(self);
    auto* o = as<NSStringValue>(other);
    if (!s) return nullptr;
    return platform::autorelease(reflection::makeString(s->value + (o ? o->value : "")));
}
// Two nils are not equal here: both sides have to be real strings.
bool NSString_isEqualToString(Object* self, const char*, Object* other) {
    auto* s = as<NSStringValue>(self);
    auto* o = as<NSStringValue>(other);
    return s && o && s->value == o->value;
}

// NSNumber
double NSNumber_doubleValue(Object* self, const char*) {
    auto* n = as<NSNumberValue>(self);
    return n ? n->value : 0;
}
bool NSNumber_boolValue(Object* self, const char*) {
    auto* n = as<NSNumberValue>(self);
    return n && n->value != 0;
}

// NSArray / NSMutableArray
unsigned long long NSArray_count(Object* self, const char*) {
    auto* a = as<NSArrayValue>(self);
    return a ? a->items.size() : 0;
}
// An index past the end answers nil instead of failing. The item needs no autorelease because the
// array still holds it.
Object* NSArray_objectAtIndex(Object* self, const char*, unsigned long long index) {
    auto* a = as<NSArrayValue>(self);
    return a && index < a->items.size() ? a->items[index].get() : nullptr;
}
void NSArray_enumerateObjectsUsingBlock(Object* self, const char*, platform::Block* block) {
    auto* a = as<NSArrayValue>(self);
    // Called through a function pointer of this exact shape, so only a block
    // declared with it is run.
    if (!a || !block || block->signature().types() != "v@?@Q^B") return;
    // The block's own code may drop the last other reference to it, so it is held here until the
    // loop ends.
    Id keep = platform::retained(block);
    // The copy owns its items too, so one that the block removes from the array stays alive for
    // its turn. Items added during the loop are not visited.
    auto items = a->items;   // the block may change the array
    auto fn = reinterpret_cast<void (*)(platform::Block*, Object*, unsigned long long, bool*)>(block->function());
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Cleared before each call and passed by address. When the block sets it, the loop ends
        // after the current item.
        bool stop = false;
        fn(block, items[i].get(), i, &stop);
        if (stop) break;
    }
}
// Nil is ignored, as is an item that would close a loop of ownership. The caller gets no sign of
// either, since the method returns void.
void NSMutableArray_addObject(Object* self, const char*, Object* obj) {
    auto* a = as<NSArrayValue>(self);
    Id item = platform::retained(obj);
    // An array never holds itself: the two would keep each other alive.
    if (a && item && !reflection::wouldHoldItself(a, item.get())) a->items.push_back(std::move(item));
}

// NSDictionary / NSMutableDictionary (string keys)
unsigned long long NSDictionary_count(Object* self, const char*) {
    auto* d = as<NSDictionaryValue>(self);
    return d ? d->items.size() : 0;
}
Object* NSDictionary_objectForKey(Object* self, const char*, Object* key) {
    auto* d = as<NSDictionaryValue>(self);
    auto* k = as<NSStringValue>(key);
    if (!d || !k) return nullptr;
    auto it = d->items.find(k->value);
    return it == d->items.end() ? nullptr : it->second.get();
}
// Keys are kept by their text and not as objects, so setting a value under an equal string
// replaces the earlier one. A nil value, a key that is not a string and a value that would hold
// the dictionary itself all leave the items as they were.
void NSMutableDictionary_setObjectForKey(Object* self, const char*, Object* obj, Object* key) {
    auto* d = as<NSDictionaryValue>(self);
    auto* k = as<NSStringValue>(key);
    Id value = platform::retained(obj);
    if (d && k && value && !reflection::wouldHoldItself(d, value.get())) d->items[k->value] = std::move(value);
}

// UIView
platform::CGRect UIView_frame(Object* self, const char*) {
    auto* v = as<platform::UIView>(self);
    // Self that is not a view answers a value-initialised rectangle, as the return type has no
    // nil.
    return v ? v->frame : platform::CGRect{};
}
void UIView_setFrame(Object* self, const char*, platform::CGRect frame) {
    if (auto* v = as<platform::UIView>(self)) v->frame = frame;
}
bool UIView_isHidden(Object* self, const char*) {
    auto* v = as<platform::UIView>(self);
    return v && v->hidden;
}
void UIView_setHidden(Object* self, const char*, bool hidden) {
    if (auto* v = as<platform::UIView>(self)) v->hidden = hidden;
}
double UIView_alpha(Object* self, const char*) {
    auto* v = as<platform::UIView>(self);
    return v ? v->alpha : 0;
}
void UIView_setAlpha(Object* self, const char*, double alpha) {
    if (auto* v = as<platform::UIView>(self)) v->alpha = alpha;
}
// Levels of views in the tree under `view`, the view itself counting one.
std::size_t levelsBelow(const std::shared_ptr<platform::UIView>& view) {
    // Walks the tree with an explicit stack instead of recursion, so a deep tree cannot exhaust
    // the call stack while it is being measured. A view with no subviews gives 1; a view holding a
    // view that holds another gives 3.
    std::size_t deepest = 0;
    std::vector<std::pair<const platform::UIView*, std::size_t>> pending{{view.get(), 1}};
    while (!pending.empty()) {
        auto [v, level] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, level);
        for (const auto& sub : v->subviews()) pending.emplace_back(sub.get(), level + 1);
    }
    return deepest;
}

void UIView_addSubview(Object* self, const char*, Object* child) {
    auto* v = as<platform::UIView>(self);
    // The child is owned for the whole call, and the cast turns nil or a non-view into null, which
    // the next line rejects.
    auto sub = std::dynamic_pointer_cast<platform::UIView>(platform::retained(child));
    if (!v || !sub) return;
    // A view never goes inside itself or its own subviews: that would make a
    // loop of views keeping each other alive.
    std::size_t levelsAbove = 0;
    // The walk starts at v itself, so adding a view to itself is caught on the first step. Meeting
    // sub further up means that v already lies inside it. levelsAbove therefore counts v and all
    // its superviews.
    for (auto up = std::dynamic_pointer_cast<platform::UIView>(v->shared_from_this()); up; up = up->superview()) {
        if (up == sub) return;
        ++levelsAbove;
    }
    // Nor do pages nest views deeper than page data may nest: a view tree is
    // released (and walked) by recursion.
    if (levelsAbove + levelsBelow(sub) > host::kMaxPageDataDepth) return;
    // Reached only when the combined depth fits. With v inside one superview (2 levels) and sub
    // holding one child (2 levels) the sum is 4, and a sum equal to the limit is still accepted.
    v->addSubview(sub);
}

// UIAlertView: its delegate is an object of the runtime (often one whose
// protocol methods the page implements), reached through its methods.
class AlertViewObjectDelegate : public platform::UIAlertViewDelegate {
public:
    std::weak_ptr<Object> target;   // not retained, like the alert's delegate

    void clickedButtonAtIndex(platform::UIAlertView& alert, long long index) override {
        send("alertView:clickedButtonAtIndex:", alert, index);
    }
    void didDismissWithButtonIndex(platform::UIAlertView& alert, long long index) override {
        send("alertView:didDismissWithButtonIndex:", alert, index);
    }

private:
    // Calls the delegate's method when it has one taking (alert view, index).
    void send(const std::string& selector, platform::UIAlertView& alert, long long index) {
        // The lock keeps the delegate alive through the call, even if the method it runs drops the
        // last other reference. A delegate that is already gone makes obj null, and nothing is
        // sent.
        Id obj = target.lock();
        // The delegate need not implement the method. A failed lookup leaves method and sig null,
        // and the check below ends the call quietly.
        const auto* method = obj && obj->isa() ? ObjectRuntime::shared().findMethod(obj->isa(), selector) : nullptr;
        auto sig = method ? platform::MethodSignature::signatureWithObjCTypes(method->types) : nullptr;
        // Self and the selector count as arguments 0 and 1, so a method taking the alert and an
        // index has four. The types come from whatever the delegate's class declared, so they are
        // checked before any value is written into the call.
        if (!sig || sig->numberOfArguments() != 4 || !sig->argumentType(2).isObject()) return;
        const auto& indexType = sig->argumentType(3);
        // An 'l' may be narrower than a long long. The size test lets it through only when it
        // matches the bytes copied from index below.
        if ((indexType.code != 'q' && indexType.code != 'l') || indexType.size != sizeof index) return;
        // Objects autoreleased while the delegate's method runs are let go when this call returns,
        // so they do not pile up in an outer pool.
        platform::AutoreleasePool pool;
        platform::Invocation inv(sig);
        inv.setTarget(obj);
        inv.setSelector(selector);
        // Needs an alert that is owned by a shared_ptr. The invocation gets an owning pointer, so
        // the method can use the alert as an ordinary object.
        inv.setObjectArgument(2, alert.shared_from_this());
        inv.setArgument(3, &index, sizeof index);
        inv.invoke(method->imp);
    }
};

// Adds an owner for the delegate adapter. The base alert does not retain its delegate, so without
// this member the adapter would be destroyed as soon as UIAlertView_setDelegate returned.
class ScriptAlertView : public platform::UIAlertView {
public:
    std::shared_ptr<AlertViewObjectDelegate> objectDelegate;
};

// The alert's title and message.
template <std::string platform::UIAlertView::*Text>
Object* UIAlertView_text(Object* self, const char*) {
    auto* a = as<ScriptAlertView>(self);
    return a ? platform::autorelease(reflection::makeString(a->*Text)) : nullptr;
}
// The member pointer is a template argument, so each text field gets its own thunk with the plain
// C signature the runtime calls. Nil or an object that is not a string clears the field.
template <std::string platform::UIAlertView::*Text>
void UIAlertView_setText(Object* self, const char*, Object* text) {
    if (auto* a = as<ScriptAlertView>(self)) a->*Text = reflection::stringValue(text).value_or("");
}
// Answers the object the page set, not the adapter standing between it and the alert. Once that
// object has been released the answer is nil.
Object* UIAlertView_delegate(Object* self, const char*) {
    auto* a = as<ScriptAlertView>(self);
    return a && a->objectDelegate ? a->objectDelegate->target.lock().get() : nullptr;
}
// Wraps the page's object in a fresh adapter, which the alert owns while the adapter refers to the
// object weakly. Setting a delegate does not keep it alive: the page has to hold it elsewhere for
// as long as it wants the callbacks.
void UIAlertView_setDelegate(Object* self, const char*, Object* delegate) {
    auto* a = as<ScriptAlertView>(self);
    if (!a) return;
    Id target = platform::retained(delegate);
    // Nil removes the adapter as well as the alert's reference to it, so the getter answers nil
    // afterwards too.
    if (!target) {
        a->objectDelegate.reset();
        a->delegate.reset();
        return;
    }
    a->objectDelegate = std::make_shared<AlertViewObjectDelegate>();
    a->objectDelegate->target = target;
    a->delegate = a->objectDelegate;
}
// Answers what the alert returns for the new button, or -1 when self is not an alert made by this
// bridge. A title that is not a string becomes an empty one.
long long UIAlertView_addButtonWithTitle(Object* self, const char*, Object* title) {
    auto* a = as<ScriptAlertView>(self);
    return a ? a->addButtonWithTitle(reflection::stringValue(title).value_or("")) : -1;
}
long long UIAlertView_cancelButtonIndex(Object* self, const char*) {
    auto* a = as<ScriptAlertView>(self);
    return a ? a->cancelButtonIndex : -1;
}
void UIAlertView_setCancelButtonIndex(Object* self, const char*, long long index) {
    if (auto* a = as<ScriptAlertView>(self)) a->cancelButtonIndex = index;
}
void UIAlertView_show(Object* self, const char*) {
    if (auto* a = as<ScriptAlertView>(self)) a->show();
}
bool UIAlertView_isVisible(Object* self, const char*) {
    auto* a = as<ScriptAlertView>(self);
    return a && a->isVisible();
}
void UIAlertView_dismissWithClickedButtonIndex(Object* self, const char*, long long index, bool animated) {
    if (auto* a = as<ScriptAlertView>(self)) a->dismissWithClickedButtonIndex(index, animated);
}

// UIApplication: one shared object standing for the system's application.
class UIApplicationHandle : public PGObject {};
Object* UIApplication_sharedApplication(Object*, const char*) {
    // Made on the first call and held for the rest of the process, so each call answers the same
    // object and the raw pointer needs no autorelease. The handle has no state: the methods below
    // ignore self and go to the platform's shared application.
    static Id shared = make<UIApplicationHandle>("UIApplication");
    return shared.get();
}
bool UIApplication_isStatusBarHidden(Object*, const char*) { return platform::UIApplication::shared().isStatusBarHidden(); }
long long UIApplication_statusBarStyle(Object*, const char*) { return platform::UIApplication::shared().statusBarStyle(); }
void UIApplication_setStatusBarStyle(Object*, const char*, long long style) {
    platform::UIApplication::shared().setStatusBarStyle(style);
}
long long UIApplication_statusBarOrientation(Object*, const char*) {
    return platform::UIApplication::shared().statusBarOrientation();
}

// WKWebView: the web view of a page frame, held weakly.
class WebViewHandle : public PGObject {
public:
    std::weak_ptr<SLVCoreAppFrame> frame;
};
Object* WKWebView_title(Object* self, const char*) {
    auto* w = as<WebViewHandle>(self);
    // The lock fails once the frame has been destroyed, so a handle the page still holds then
    // answers nil. While it succeeds, the frame stays alive until the thunk returns.
    auto frame = w ? w->frame.lock() : nullptr;
    return frame ? platform::autorelease(reflection::makeString(frame->webEngine().title)) : nullptr;
}
void WKWebView_setTitle(Object* self, const char*, Object* title) {
    auto* w = as<WebViewHandle>(self);
    auto frame = w ? w->frame.lock() : nullptr;
    // Nil or an object that is not a string sets an empty title instead of leaving the old one.
    auto text = reflection::stringValue(title);
    if (frame) frame->webEngine().title = text.value_or("");
}
Object* WKWebView_URL(Object* self, const char*) {
    auto* w = as<WebViewHandle>(self);
    auto frame = w ? w->frame.lock() : nullptr;
    return frame ? platform::autorelease(reflection::makeString(frame->webEngine().url())) : nullptr;
}

// Erases the function's type so that thunks of different shapes fit one addMethod parameter. The
// compiler can no longer check a call, so the encoding string given beside the function is all
// that describes its arguments. Change one and the other must follow.
void* fn(auto f) { return reinterpret_cast<void*>(f); }

}  // namespace

namespace reflection {

// Builds a string the caller owns. Thunks that return it as a raw pointer have to pass it through
// autorelease first.
Id makeString(const std::string& text) {
    auto s = std::make_shared<NSStringValue>();
    s->value = text;
    ObjectRuntime::shared().adopt(*s, "NSString");
    return s;
}

namespace {

// Nesting is bounded by the caller's depth check.
Id objectFromCheckedJSON(const nlohmann::json& value) {
    if (value.is_string()) return makeString(value.get<std::string>());
    // Both kinds are stored as a double, and isBool keeps true distinct from 1. Integers beyond
    // 2^53 lose precision: 9007199254740993 becomes 9007199254740992.
    if (value.is_number() || value.is_boolean()) {
        auto n = std::make_shared<NSNumberValue>();
        n->isBool = value.is_boolean();
        n->value = value.is_boolean() ? (value.get<bool>() ? 1 : 0) : value.get<double>();
        ObjectRuntime::shared().adopt(*n, "NSNumber");
        return n;
    }
    if (value.is_array()) {
        auto a = std::make_shared<NSArrayValue>();
        // Items that convert to null are left out, so later ones move down: [1, null, 2] becomes
        // an array of two in which 2 has index 1.
        for (const auto& item : value)
            if (Id o = objectFromCheckedJSON(item)) a->items.push_back(std::move(o));
        ObjectRuntime::shared().adopt(*a, "NSMutableArray");
        return a;
    }
    if (value.is_object()) {
        auto d = std::make_shared<NSDictionaryValue>();
        // A member whose value is null is dropped with its key, so {"a": null, "b": 1} keeps only
        // "b".
        for (const auto& [k, v] : value.items())
            if (Id o = objectFromCheckedJSON(v)) d->items[k] = std::move(o);
        ObjectRuntime::shared().adopt(*d, "NSMutableDictionary");
        return d;
    }
    return nullptr;
}

}  // namespace

// The depth is measured once over the whole value, before the recursive conversion starts. A value
// that is too deep gives null, just as a JSON null does, so callers cannot tell the two apart by
// the result.
Id objectFromJSON(const nlohmann::json& value) {
    return host::nestsDeeperThan(value, host::kMaxPageDataDepth) ? nullptr : objectFromCheckedJSON(value);
}

// An empty optional means that the object is nil or not a string, which keeps that case apart from
// a string that is empty.
std::optional<std::string> stringValue(const Object* object) {
    auto* s = dynamic_cast<const NSStringValue*>(object);
    return s ? std::optional<std::string>(s->value) : std::nullopt;
}

// Makes text fit to be put into JSON, whose default dump throws on malformed UTF-8. Dumping with
// the replace handler turns bad bytes into U+FFFD, and parsing the result undoes the quoting and
// escapes. Valid text comes back unchanged; the bytes 61 FF come back as 61 EF BF BD.
std::string validUTF8(const std::string& text) {
    return nlohmann::json::parse(nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
        .get<std::string>();
}

// Each call makes a new handle, so two handles for one frame are different objects. Holding one
// does not keep the frame open.
Id makeWebView(const std::shared_ptr<SLVCoreAppFrame>& frame) {
    auto w = std::make_shared<WebViewHandle>();
    w->frame = frame;
    ObjectRuntime::shared().adopt(*w, "WKWebView");
    return w;
}

}  // namespace reflection

void registerReflectionClasses() {
    auto& rt = ObjectRuntime::shared();
    // NSString serves as the mark that registration has already run, which makes repeated calls
    // harmless to the method tables.
    if (rt.classFromString("NSString")) return;
    // Has to come first: NSObject is only looked up here, not registered, and the classes below
    // name it as their parent.
    host::registerHostClasses();
    auto* nsobject = rt.classFromString("NSObject");
    // An encoding gives the return type, then self (@) and the selector (:), then the real
    // arguments. "B@::" below thus means a bool result and one argument that is itself a selector,
    // which the thunk receives as a C string.
    rt.addMethod(nsobject, "init", "@@:", fn(&NSObject_init));
    rt.addMethod(nsobject, "className", "*@:", fn(&NSObject_className));
    rt.addMethod(nsobject, "respondsToSelector:", "B@::", fn(&NSObject_respondsToSelector));

    rt.registerClass("NSBlock", "NSObject");
    rt.registerClass("PGStruct", "NSObject");
    rt.registerClass("JSImplements", "NSObject");

    auto* string = rt.registerClassOf<NSStringValue>("NSString", "NSObject");
    // The final true registers a method of the class itself, called without an instance; the thunk
    // accordingly ignores self.
    rt.addMethod(string, "stringWithUTF8String:", "@@:r*", fn(&NSString_stringWithUTF8String), true);
    rt.addMethod(string, "length", "Q@:", fn(&NSString_length));
    rt.addMethod(string, "UTF8String", "r*@:", fn(&NSString_UTF8String));
    rt.addMethod(string, "stringByAppendingString:", "@@:@", fn(&NSString_stringByAppendingString));
    rt.addMethod(string, "isEqualToString:", "B@:@", fn(&NSString_isEqualToString));

    auto* number = rt.registerClass("NSNumber", "NSObject");
    rt.addMethod(number, "doubleValue", "d@:", fn(&NSNumber_doubleValue));
    rt.addMethod(number, "boolValue", "B@:", fn(&NSNumber_boolValue));

    auto* array = rt.registerClassOf<NSArrayValue>("NSArray", "NSObject");
    rt.addMethod(array, "count", "Q@:", fn(&NSArray_count));
    rt.addMethod(array, "objectAtIndex:", "@@:Q", fn(&NSArray_objectAtIndex));
    // The part in angle brackets is the signature of the block argument. It has to stay equal to
    // the string the thunk compares with, or the thunk would return without running the block.
    rt.addMethod(array, "enumerateObjectsUsingBlock:", "v@:@?<v@?@Q^B>", fn(&NSArray_enumerateObjectsUsingBlock));
    // Shares NSArrayValue with its parent, so the inherited count and objectAtIndex: thunks
    // recognise its instances. Only the mutating method is added here, and the dictionary pair
    // below follows the same plan.
    auto* mutableArray = rt.registerClassOf<NSArrayValue>("NSMutableArray", "NSArray");
    rt.addMethod(mutableArray, "addObject:", "v@:@", fn(&NSMutableArray_addObject));

    auto* dictionary = rt.registerClassOf<NSDictionaryValue>("NSDictionary", "NSObject");
    rt.addMethod(dictionary, "count", "Q@:", fn(&NSDictionary_count));
    rt.addMethod(dictionary, "objectForKey:", "@@:@", fn(&NSDictionary_objectForKey));
    auto* mutableDictionary = rt.registerClassOf<NSDictionaryValue>("NSMutableDictionary", "NSDictionary");
    rt.addMethod(mutableDictionary, "setObject:forKey:", "v@:@@", fn(&NSMutableDictionary_setObjectForKey));

    // Describes four doubles, the origin and then the size, passed by value. It serves as the
    // result of frame and as the argument of setFrame:, so both follow the same layout.
    const char* rect = "{CGRect={CGPoint=dd}{CGSize=dd}}";
    auto* view = rt.registerClassOf<platform::UIView>("UIView", "NSObject");
    rt.addMethod(view, "frame", std::string(rect) + "@:", fn(&UIView_frame));
    rt.addMethod(view, "setFrame:", std::string("v@:") + rect, fn(&UIView_setFrame));
    rt.addMethod(view, "isHidden", "B@:", fn(&UIView_isHidden));
    rt.addMethod(view, "setHidden:", "v@:B", fn(&UIView_setHidden));
    rt.addMethod(view, "alpha", "d@:", fn(&UIView_alpha));
    rt.addMethod(view, "setAlpha:", "v@:d", fn(&UIView_setAlpha));
    rt.addMethod(view, "addSubview:", "v@:@", fn(&UIView_addSubview));

    // Registered with ScriptAlertView and not the platform's alert class, because the alert thunks
    // cast to that type and would treat a plain alert as a foreign object.
    auto* alertView = rt.registerClassOf<ScriptAlertView>("UIAlertView", "UIView");
    rt.addMethod(alertView, "title", "@@:", fn(&UIAlertView_text<&platform::UIAlertView::title>));
    rt.addMethod(alertView, "setTitle:", "v@:@", fn(&UIAlertView_setText<&platform::UIAlertView::title>));
    rt.addMethod(alertView, "message", "@@:", fn(&UIAlertView_text<&platform::UIAlertView::message>));
    rt.addMethod(alertView, "setMessage:", "v@:@", fn(&UIAlertView_setText<&platform::UIAlertView::message>));
    rt.addMethod(alertView, "delegate", "@@:", fn(&UIAlertView_delegate));
    rt.addMethod(alertView, "setDelegate:", "v@:@", fn(&UIAlertView_setDelegate));
    rt.addMethod(alertView, "addButtonWithTitle:", "q@:@", fn(&UIAlertView_addButtonWithTitle));
    rt.addMethod(alertView, "cancelButtonIndex", "q@:", fn(&UIAlertView_cancelButtonIndex));
    rt.addMethod(alertView, "setCancelButtonIndex:", "v@:q", fn(&UIAlertView_setCancelButtonIndex));
    rt.addMethod(alertView, "show", "v@:", fn(&UIAlertView_show));
    rt.addMethod(alertView, "isVisible", "B@:", fn(&UIAlertView_isVisible));
    rt.addMethod(alertView, "dismissWithClickedButtonIndex:animated:", "v@:qB",
                 fn(&UIAlertView_dismissWithClickedButtonIndex));

    auto* application = rt.registerClass("UIApplication", "NSObject");
    rt.addMethod(application, "sharedApplication", "@@:", fn(&UIApplication_sharedApplication), true);
    rt.addMethod(application, "isStatusBarHidden", "B@:", fn(&UIApplication_isStatusBarHidden));
    rt.addMethod(application, "statusBarStyle", "q@:", fn(&UIApplication_statusBarStyle));
    rt.addMethod(application, "setStatusBarStyle:", "v@:q", fn(&UIApplication_setStatusBarStyle));
    rt.addMethod(application, "statusBarOrientation", "q@:", fn(&UIApplication_statusBarOrientation));

    auto* webview = rt.registerClass("WKWebView", "NSObject");
    rt.addMethod(webview, "title", "@@:", fn(&WKWebView_title));
    rt.addMethod(webview, "setTitle:", "v@:@", fn(&WKWebView_setTitle));
    rt.addMethod(webview, "URL", "@@:", fn(&WKWebView_URL));

    // The two methods that take a button index are declared as "v@:@q": four arguments with an
    // object third and a 64-bit integer last. That is the shape AlertViewObjectDelegate checks for
    // before it calls, so a change here has to be matched there.
    auto* alertDelegate = rt.registerProtocol("UIAlertViewDelegate");
    alertDelegate->methods = {
        {"alertView:clickedButtonAtIndex:", "v@:@q", false, true},
        {"alertView:didDismissWithButtonIndex:", "v@:@q", false, true},
        {"alertViewCancel:", "v@:@", false, true},
    };
}
