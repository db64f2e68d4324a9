// WeChat's own records (registered apps and their settings) are kept as keyed
// archives in shared storage another app can write.
#include <cstddef>
#include <cstdint>

#include "connectors/wechat/WXInternalModels.hpp"
#include "platform/KeyedArchive.hpp"

namespace fuzz_wechat_models {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto archive = platform::KeyedUnarchiver::fromData(data, size);
    if (!archive) return 0;
    wechat::AppRegisterInfo info(*archive);
    (void)info.description();
    (void)platform::KeyedArchiver::archivedData(info);
    wechat::AppSettingItem item(*archive);
    (void)platform::KeyedArchiver::archivedData(item);
    for (const char* key : {"root", "appSettingItem", "settings"}) {
        if (auto nested = archive->decoderForKey(key)) {
            wechat::AppRegisterInfo inner(*nested);
            (void)inner.description();
            wechat::AppSettingItem innerItem(*nested);
        }
    }
    return 0;
}

}  // namespace fuzz_wechat_models
