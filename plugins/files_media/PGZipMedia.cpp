#include "host/PGPluginParamHelper.hpp"
#include "platform/MainLoop.hpp"
#include "plugins/files_media/PGZip.hpp"

void PGZip::compressImage(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    const auto cb = PGPluginParamHelper::getString(m.arguments, callbackIdIndexOf("compressImage"));
    toErrorCallback(cb.value_or(""), static_cast<int>(PGZipError::ImageFailed));
}

void PGZip::compressVideo(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    const auto cb = PGPluginParamHelper::getString(m.arguments, callbackIdIndexOf("compressVideo"));
    toErrorCallback(cb.value_or(""), static_cast<int>(PGZipError::CreateFailed));
}
