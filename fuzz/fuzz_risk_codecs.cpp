// The risk component reads records that others can write (its keychain
// items, a sibling component's shared record and legacy file) and gateway
// text: its Base64 decoders, the record readers (standard and web-safe), the
// JSON wrapper and the unpacking of the identifier's packed record must hold
// up against any bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "APSecSecuritySDK/Sources/common/ASSCommonUtils.hpp"
#include "APSecSecuritySDK/Sources/common/ASSJsonWrapper.hpp"
#include "APSecSecuritySDK/Sources/rpc/ASSSecurityGTMBase64.hpp"
#include "APSecSecuritySDK/Sources/rpc/DTMD5UtilMXXTIY.hpp"
#include "APSecSecuritySDK/Sources/storage/ASSStorageAccesser.hpp"
#include "APSecSecuritySDK/Sources/storage/ASSStorageModel.hpp"
#include "APSecSecuritySDK/Sources/utdid/UTDIDHelper.hpp"

namespace fuzz_risk_codecs {

using apsec::ASSSecurityGTMBase64;

namespace {

// Whatever a decoder accepts encodes back to text it decodes to the same bytes.
void checkRoundTrip(const std::optional<apsec::Bytes>& decoded, bool webSafe) {
    if (!decoded || decoded->empty()) return;
    auto again = webSafe ? ASSSecurityGTMBase64::webSafeDecodeData(*ASSSecurityGTMBase64::webSafeEncodeData(*decoded, false))
                         : ASSSecurityGTMBase64::decodeData(*ASSSecurityGTMBase64::encodeData(*decoded));
    if (again != decoded) __builtin_trap();
}

// A packed identifier arrives as bytes (the store's "c") or as Base64 text.
void checkDePack(const std::vector<std::uint8_t>& packed) {
    static const apsec::UTDIDHelper helper;
    auto record = helper.dePack(packed);
    if (!record) return;
    if (record->size() != apsec::UTDIDHelper::kRecordSize) __builtin_trap();
    auto repacked = helper.pack(*record);
    if (!repacked || helper.dePack(*repacked) != record) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    auto standard = ASSSecurityGTMBase64::decodeBytes(data, size);
    auto webSafe = ASSSecurityGTMBase64::webSafeDecodeBytes(data, size);
    checkRoundTrip(standard, false);
    checkRoundTrip(webSafe, true);
    // Padding is what the standard calls add to the web-safe rules.
    if (standard && !webSafe && text.find_first_of("+/") == std::string_view::npos) __builtin_trap();
    (void)ASSSecurityGTMBase64::decodeString(text);
    (void)apsec::DTMD5UtilMXXTIY::MD5StringFromString(text);
    checkDePack(std::vector<std::uint8_t>(data, data + size));
    if (standard) checkDePack(*standard);
    if (webSafe) checkDePack(*webSafe);

    // D (own records) and W (records of sibling components), then their JSON.
    auto own = apsec::ASSCommonUtils::decryptStringWithBASE64andAES(std::string(text));
    auto sibling = apsec::ASSStorageAccesser::decryptWebSafeRecord(text);
    for (const auto& plain : {own, sibling, std::optional<std::string>(std::string(text))}) {
        auto dict = apsec::ASSJsonWrapper::convertoDictionaryWithJsonString(plain);
        if (!dict) continue;
        auto model = apsec::ASSStorageModel::fromDictionary(*dict);
        (void)model.jsonDescription();
        (void)apsec::ASSJsonWrapper::convertToJsonStringWithDictionary(*dict);
    }
    return 0;
}

}  // namespace fuzz_risk_codecs
