// Bitmap objects: the page methods of the Bitmap API.
#include "plugins/nativeui/PGNativeObj.hpp"

void PGNativeObj::Bitmap(const PGMethod&) {}
void PGNativeObj::clear(const PGMethod&) {}
void PGNativeObj::bitmapRecycle(const PGMethod&) {}
void PGNativeObj::load(const PGMethod&) {}
void PGNativeObj::loadBase64Data(const PGMethod&) {}
void PGNativeObj::save(const PGMethod&) {}
void PGNativeObj::captureWebview(const PGMethod&) {}
SyncResult PGNativeObj::toBase64Data(const PGMethod&) { return resultWithUndefined(); }
SyncResult PGNativeObj::getItems(const PGMethod&) { return resultWithArray(nlohmann::json::array()); }
SyncResult PGNativeObj::getBitmapById(const PGMethod&) { return resultWithUndefined(); }
std::shared_ptr<PGBitmapObj> PGNativeObj::__getBitmapById(const std::string&) const { return nullptr; }
SLVImageRef PGNativeObj::bitmapImage(const std::string&) { return nullptr; }
std::string PGNativeObj::errorMsgWithCode(int code) const { return PGPlugin::errorMsgWithCode(code); }
void PGNativeObj::toSucessCallback(const std::string& callbackId, const std::string& webviewID,
                                   const nlohmann::json& json, bool keepCallback) {
    auto result = SLVPluginResult::resultWithStatus(1, json);
    result->setKeepCallback(keepCallback);
    toCallback(callbackId, result, webviewID);
}
