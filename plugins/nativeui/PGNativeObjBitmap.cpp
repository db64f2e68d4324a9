// Bitmap objects: the page methods of the Bitmap API.
//
// Loading a file, saving and the white check of a capture run on the
// background pool with the image reference taken on the main queue; their
// results are applied on the main queue, to the bitmap only while it still
// exists and to the page only while the plugin does.
#include <algorithm>
#include <cmath>

#include "host/BackgroundReply.hpp"
#include "host/PGPluginParamHelper.hpp"
#include "host/PTPathUtil.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "host/SLVCoreAppWindow.hpp"
#include "platform/AsciiText.hpp"
#include "platform/Device.hpp"
#include "platform/MainLoop.hpp"
#include "plugins/nativeui/PGBitmapObj.hpp"
#include "plugins/nativeui/PGNativeObj.hpp"

namespace P = PGPluginParamHelper;
using nlohmann::json;
using Code = PGBitmapObj::Code;

namespace {

// The range test comes before the cast, because turning NaN, infinity or a huge double into an int
// is undefined. The fraction is dropped: 2.75 gives 2, while 0.5 or NaN falls back to 1.
int screenScaleAsInteger() {
    const double scale = platform::Device::currentDevice().profile().screenScale;
    return std::isfinite(scale) && scale >= 1 && scale < 100 ? static_cast<int>(scale) : 1;
}

// The callback id of a bitmap call sits after its parameters.
std::string callbackAt(const PGMethod& m, std::size_t index) {
    return P::getString(m.arguments, index).value_or("");
}

// Shared ending of load and loadBase64Data: Ok answers success with 0, and any other code goes to
// the error callback unchanged.
void answerCode(PGNativeObj& self, const std::string& cb, int code) {
    if (code == Code::Ok)
        self.toSucessCallback(cb, json(0));
    else
        self.toErrorCallback(cb, code);
}

}  // namespace

// Linear search in creation order that ignores ASCII case. Bitmap() appends without looking for
// duplicates, so of two objects with the same uuid the older one is found. Objects created without
// a uuid are skipped.
std::shared_ptr<PGBitmapObj> PGNativeObj::__getBitmapById(const std::string& bitmapID) const {
    for (const auto& bitmap : _bitmapObjs)
        if (bitmap->uuid && platform::asciiEqualsIgnoringCase(*bitmap->uuid, bitmapID)) return bitmap;
    return nullptr;
}

// Null means either that no bitmap has this id or that the bitmap holds no image; callers can't
// tell the two apart.
SLVImageRef PGNativeObj::bitmapImage(const std::string& bitmapID) {
    auto bitmap = __getBitmapById(bitmapID);
    return bitmap ? bitmap->imgObj() : nullptr;
}

// Bitmap codes are looked up first, so their text wins over the general plugin text for the same
// number.
std::string PGNativeObj::errorMsgWithCode(int code) const {
    if (auto text = PGBitmapObj::messageFor(code)) return *text;
    return PGPlugin::errorMsgWithCode(code);
}

void PGNativeObj::toSucessCallback(const std::string& callbackId, const std::string& webviewID,
                                   const nlohmann::json& json, bool keepCallback) {
    auto result = SLVPluginResult::resultWithStatus(1, json);
    // The keep flag has to be on the result before toCallback sends it.
    result->setKeepCallback(keepCallback);
    toCallback(callbackId, result, webviewID);
}

// Takes uuid, creation id and path, and answers nothing. A missing or refused path becomes an
// empty one and the object is still added, so the page can fill it later with load or
// loadBase64Data.
void PGNativeObj::Bitmap(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    auto path = P::getString(m.arguments, 2);
    auto bitmap = PGBitmapObj::initWithPath(path ? readablePath(*path) : "", screenScaleAsInteger());
    bitmap->uuid = P::getString(m.arguments, 0);
    bitmap->createId = P::getString(m.arguments, 1);
    _bitmapObjs.push_back(std::move(bitmap));
}

void PGNativeObj::clear(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    auto id = P::getString(m.arguments, 0);
    if (!id) return;
    // The local reference keeps the object alive during the erase. The find can't miss, since the
    // pointer was just taken from this same list.
    if (auto bitmap = __getBitmapById(*id))
        _bitmapObjs.erase(std::find(_bitmapObjs.begin(), _bitmapObjs.end(), bitmap));
}

// Unlike clear, this leaves the object in the list, so its id is still found by later calls.
void PGNativeObj::bitmapRecycle(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    auto id = P::getString(m.arguments, 0);
    if (!id) return;
    if (auto bitmap = __getBitmapById(*id)) bitmap->recycle();
}

// Checks the arguments first, then the bitmap, then the path, and each failure answers at once.
// Only a readable file of an existing bitmap reaches the background pool.
void PGNativeObj::load(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    const std::string cb = callbackAt(m, 2);
    auto id = P::getString(m.arguments, 0);
    auto path = P::getString(m.arguments, 1);
    if (!id || !path || path->empty()) return toErrorCallback(cb, Code::BadArguments);
    auto bitmap = __getBitmapById(*id);
    if (!bitmap) return toErrorCallback(cb, Code::BitmapNotFound);
    const std::string file = readablePath(*path);
    if (file.empty()) return toErrorCallback(cb, Code::BadArguments);
    // A weak reference, so that a pending load doesn't keep alive a bitmap the page clears in the
    // meantime.
    std::weak_ptr<PGBitmapObj> weakBitmap = bitmap;
    host::runThenReply(
        weakSelf<PGNativeObj>(),
        [file, scale = screenScaleAsInteger()] { return PGBitmapObj::readImageFile(file, scale); },
        [cb, weakBitmap](PGNativeObj& self, PGBitmapObj::Loaded loaded) {
            // If the bitmap is gone the loaded image is dropped, but the page is still answered
            // with the code of the read.
            if (auto b = weakBitmap.lock()) b->adoptLoaded(loaded);
            answerCode(self, cb, loaded.code);
        });
}

// Unlike load, this decodes within the call itself, so the bitmap is changed and the callback
// answered before it returns.
void PGNativeObj::loadBase64Data(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    const std::string cb = callbackAt(m, 2);
    auto id = P::getString(m.arguments, 0);
    auto data = P::getString(m.arguments, 1);
    if (!id || !data || data->empty()) return toErrorCallback(cb, Code::BadArguments);
    auto bitmap = __getBitmapById(*id);
    if (!bitmap) return toErrorCallback(cb, Code::BitmapNotFound);
    answerCode(*this, cb, bitmap->loadBase64Data(*data));
}

// Collects everything the write needs into a SaveRequest on the main queue, then hands that copy
// and the image to the pool. The callback id is the fourth argument, after the options.
void PGNativeObj::save(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    const std::string cb = callbackAt(m, 3);
    auto id = P::getString(m.arguments, 0);
    auto path = P::getString(m.arguments, 1);
    if (!id || !path || path->empty()) return toErrorCallback(cb, Code::BadArguments);
    auto bitmap = __getBitmapById(*id);
    if (!bitmap) return toErrorCallback(cb, Code::BitmapNotFound);

    PGBitmapObj::SaveRequest request;  // without options: JPEG at 0.5, no overwrite, no clip
    if (auto options = P::getObject(m.arguments, 2)) {
        request.overwrite = P::getBoolFromDict(*options, "overwrite").value_or(false);
        auto format = P::getStringFromDict(*options, "format");
        // Either the option or the file extension is enough for PNG: format "jpg" with a path
        // ending in ".png" still writes PNG. Every other combination writes JPEG.
        const bool png = (format && platform::asciiEqualsIgnoringCase(*format, "png")) ||
                         platform::asciiEqualsIgnoringCase(PTPathUtil::pathExtension(*path), "png");
        request.format = png ? PGBitmapObj::PNG : PGBitmapObj::JPEG;
        std::int64_t quality = 50;
        // Numbers and numeric strings both count, so 80 and "80" are equal. A missing or
        // unreadable value leaves 50.
        if (const json* q = P::member(*options, "quality"))
            if (auto v = P::numberOrNumericString(*q))
                if (auto n = P::toInt64(*v)) quality = *n;
        // Percent becomes a fraction between 0.2 and 1.0: 5 is raised to 20 and gives 0.2, 75
        // gives 0.75, and 150 gives 1.0.
        request.quality = quality >= 100 ? 1.0 : double(std::max<std::int64_t>(quality, 20)) / 100.0;
        if (auto clip = options->find("clip"); clip != options->end()) {
            // The clip is resolved against the size of the current image; without an image that
            // size is 0 by 0.
            SLVImageRef image = bitmap->imgObj();
            const platform::CGSize size{image ? image->width() : 0, image ? image->height() : 0};
            // Starts as true, so the clip counts only once the helper has cleared the flag. A clip
            // that can't be read is ignored and the whole image is saved.
            bool error = true;
            const platform::CGRect rect = P::getValueFromJSRect(*clip, size, &error);
            if (!error) {
                request.hasClip = true;
                request.clipRect = rect;
            }
        }
    }

    auto ctx = appContext();
    auto frame = JSFrameContext();
    // Without an app context the path stays empty, and the test below then stops before
    // allowsWritePath would be called with a null context.
    request.path = ctx ? PTPathUtil::h5Path2SysPath(*path, frame ? frame->baseURL : "", ctx) : "";
    if (request.path.empty() || !PTPathUtil::allowsWritePath(request.path, ctx))
        return toErrorCallback(cb, Code::BadArguments);

    // The job shares ownership of this image. If the bitmap gets another image or is cleared
    // during the save, the one held now is still what gets written.
    SLVImageRef image = bitmap->imgObj();
    std::weak_ptr<PGBitmapObj> weakBitmap = bitmap;
    host::runThenReply(
        weakSelf<PGNativeObj>(), [image, request] { return PGBitmapObj::saveImage(image, request); },
        [cb, weakBitmap, image, request](PGNativeObj& self, PGBitmapObj::Saved saved) {
            // The bitmap may hold a different image by now, so adoptSaved is told which image was
            // written and with which request.
            if (auto b = weakBitmap.lock()) b->adoptSaved(image, request, saved);
            // The page gets an object on success: metadata of any other kind is replaced by an
            // empty one.
            if (saved.code == Code::Ok)
                self.toSucessCallback(cb, saved.metaData.is_object() ? saved.metaData : json::object());
            else
                self.toErrorCallback(cb, saved.code);
        });
}

// Takes the picture on the main queue and stores it either at once or, with "check" set, after the
// pool has looked at the pixels. The options come after the callback id, at index 3.
void PGNativeObj::captureWebview(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    const std::string cb = callbackAt(m, 2);
    auto options = P::getObject(m.arguments, 3);
    auto id = P::getString(m.arguments, 0);
    auto bitmap = id ? __getBitmapById(*id) : nullptr;
    if (!bitmap) return toErrorCallback(cb, Code::BitmapNotFound);
    auto ctx = appContext();
    auto webviewID = P::getString(m.arguments, 1);
    auto webview = ctx && webviewID ? ctx->appWindow().getFrameByID(*webviewID) : nullptr;
    if (!webview) return toErrorCallback(cb, Code::UnknownWebview);

    // The snapshot covers the frame; the page's content starts at the top of
    // the content rectangle. Rectangles are in the frame's own coordinates.
    const platform::CGRect content = getContentRect(*webview);
    const double top = content.origin.y;
    // Leaves out the strip above the content: a frame of 375 by 667 whose content starts at y 64
    // gives the rectangle 0, 64, 375, 603.
    platform::CGRect rect = platform::CGRectMake(0, top, webview->frame.size.width, webview->frame.size.height - top);
    if (options) {
        // The clip is relative to the content, so it is measured against the content size and then
        // moved down by top: with top 64, a clip at y 10 is captured from y 74. A missing or
        // unreadable clip keeps the full rectangle.
        bool error = true;
        const platform::CGRect clip =
            P::getValueFromJSRect(options->value("clip", json()), content.size, &error);
        if (!error) rect = platform::CGRectMake(clip.origin.x, clip.origin.y + top, clip.size.width, clip.size.height);
    }
    SLVImageRef image = screenshot(*webview, rect);
    if (!image) return toErrorCallback(cb, Code::ConversionFailed);

    const bool check = options && P::getBoolFromDict(*options, "check").value_or(false);
    // Without the check the bitmap has its new image before the callback is answered, all within
    // this call.
    if (!check) {
        bitmap->setImgObj(image);
        return toSucessCallback(cb, json(0));
    }
    std::weak_ptr<PGBitmapObj> weakBitmap = bitmap;
    host::runThenReply(
        weakSelf<PGNativeObj>(),
        [image] {
            // The check takes its own snapshot type, so size and pixels are handed over field by
            // field; the captured image itself isn't changed.
            SLVSnapshot snap;
            snap.width = image->pixels.width;
            snap.height = image->pixels.height;
            snap.rgba = image->pixels.rgba;
            return checkImageIsPureWhite(snap, SLVWhiteCheckAll);
        },
        [cb, weakBitmap, image](PGNativeObj& self, bool white) {
            auto b = weakBitmap.lock();
            // The new image is stored only after the check has passed, so a bitmap whose capture
            // was pure white keeps the image it had.
            if (white || !b) return self.toErrorCallback(cb, Code::BitmapNotFound);
            b->setImgObj(image);
            self.toSucessCallback(cb, json(0));
        });
}

// An unknown id and a bitmap that yields no data both give undefined, so the page sees no error
// code here.
SyncResult PGNativeObj::toBase64Data(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    auto id = P::getString(m.arguments, 0);
    auto bitmap = id ? __getBitmapById(*id) : nullptr;
    if (!bitmap) return resultWithUndefined();
    auto url = bitmap->toBase64Data();
    return url ? resultWithString(*url) : resultWithUndefined();
}

SyncResult PGNativeObj::getItems(const PGMethod&) {
    QV_ASSERT_MAIN_THREAD();
    json items = json::array();
    // Keeps creation order. Bitmaps without a JSON form are left out, so the array can be shorter
    // than the list.
    for (const auto& bitmap : _bitmapObjs)
        if (auto j = bitmap->toJSON()) items.push_back(std::move(*j));
    return resultWithArray(std::move(items));
}

// Searches by the id the page gave at creation, not by uuid as __getBitmapById does.
SyncResult PGNativeObj::getBitmapById(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    auto id = P::getString(m.arguments, 0);
    if (!id) return resultWithUndefined();
    for (const auto& bitmap : _bitmapObjs) {
        if (!bitmap->createId || !platform::asciiEqualsIgnoringCase(*bitmap->createId, *id)) continue;
        auto j = bitmap->toJSON();
        // The first match decides: if it has no JSON form the answer is undefined, even if a later
        // bitmap has the same creation id.
        return j ? resultWithJSON(std::move(*j)) : resultWithUndefined();
    }
    return resultWithUndefined();
}
