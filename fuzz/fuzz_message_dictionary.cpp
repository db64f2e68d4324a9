// Message dictionaries arrive from another app (pasteboard or URL): the
// property-list reader and every decoder of the dictionary must hold up.
#include <cstddef>
#include <cstdint>

#include "connectors/wechat/AppCommunicateData.hpp"
#include "platform/PropertyList.hpp"

namespace fuzz_message_dictionary {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto value = platform::parsePropertyListValue(data, size);
    if (!value) return 0;
    (void)platform::plistToJSON(*value);
    (void)platform::writeBinaryPropertyList(*value);
    const auto* dict = value->dict();
    if (!dict) return 0;
    wechat::AppCommunicateData::setImageProbe([](const wechat::WXBytes&) { return std::nullopt; });
    wechat::AppCommunicateData message(*dict);
    if (auto payload = wechat::wxApi_dataForKey(*dict, "fileData")) message.setFileData(payload);
    (void)message.DataToReq();
    (void)message.DataToResp();
    (void)message.mediaMessage();
    (void)message.mediaInternalMessage();
    (void)message.sceneMessage();
    (void)message.textMessage();
    (void)message.authRequest();
    (void)message.transferToStringWithDataErasedPtr(nullptr);
    return 0;
}

}  // namespace fuzz_message_dictionary
