// What reaches the token task and the error log from outside: a report reply
// decoded into the report result, the answer dictionary built from it, the
// acceptance check and the stored record of an accepted answer; and the text
// of a log file read back from the sandbox (anything a file can hold) on its
// way into an upload, plus the ids cut for log lines. None may throw or
// crash, and each keeps its promises:
//  - the answer has "success" 0 or 1, only "success" on failure, texts else;
//  - an accepted answer carries a non-blank apdid and token, which the
//    stored record keeps;
//  - the upload message is JSON whose "error" is the file's text (valid
//    UTF-8 is all the upload sends);
//  - a cut id is a prefix of at most 20 UTF-16 units that splits no
//    character.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "APSecSecuritySDK/Sources/common/ASSCommonUtils.hpp"
#include "APSecSecuritySDK/Sources/errorlog/ASSLogger.hpp"
#include "APSecSecuritySDK/Sources/report/ASSNetworkCoordinator.hpp"
#include "APSecSecuritySDK/Sources/report/TSCENTERDeviceDataReportService.hpp"
#include "APSecSecuritySDK/Sources/rpc/DTJsonDecoderMXXTIY.hpp"
#include "APSecSecuritySDK/Sources/storage/ASSStorageModel.hpp"
#include "APSecSecuritySDK/Sources/token/ASSSecurityManager.hpp"
#include "platform/Utf8.hpp"

namespace fuzz_risk_report {

using namespace apsec;

namespace {

void checkAnswer(const RpcValue& result) {
    std::shared_ptr<TSCENTERDeviceDataReportResult> decoded;
    try {
        const auto method = TSCENTERDeviceDataReportService::reportMethod();
        decoded = DTJsonDecoderMXXTIY::decoder()
                      ->decodeWithClassName(method.returnType, method.elementClass, result)
                      .as<TSCENTERDeviceDataReportResult>();
    } catch (const RpcRaisedException&) {
        return;  // the client turns this into an error: a nil result
    }
    const nlohmann::json answer = ASSNetworkCoordinator::parseRPCResult(decoded);
    const auto& success = answer.at("success");
    if (!success.is_number_integer() || (success != 0 && success != 1)) __builtin_trap();
    if (success == 0 && answer.size() != 1) __builtin_trap();
    for (const auto& [key, value] : answer.items())
        if (key != "success" && !value.is_string()) __builtin_trap();

    if (!ASSSecurityManager::verifyNetworkResult(answer)) return;
    const ASSStorageModel stored = ASSStorageModel::storageModelWithResponse(answer, std::string("hash"));
    if (ASSCommonUtils::isBlankString(stored.apdid) || ASSCommonUtils::isBlankString(stored.localToken))
        __builtin_trap();
    if (*stored.apdid != answer["apdid"] || *stored.localToken != answer["token"]) __builtin_trap();
}

void checkLogText(const std::string& text) {
    const auto message = nlohmann::json::parse(ASSLogger::generateJsonMessage(text), nullptr, false);
    if (!message.is_object() || message.size() != 2 || message["type"] != "") __builtin_trap();
    if (platform::isValidUTF8(text) && message["error"] != text) __builtin_trap();

    const std::string cut = ASSLogger::limitedLengthString(text);
    if (text.compare(0, cut.size(), cut) != 0) __builtin_trap();
    if (platform::isValidUTF8(text)) {
        if (!platform::isValidUTF8(cut)) __builtin_trap();
        if (cut != text && platform::utf16Length(cut) > ASSLogger::kMaxIdUnits) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool registered = (TSCENTERDeviceDataReportResult::registerModel(), true);
    (void)registered;
    const std::string text(reinterpret_cast<const char*>(data), size);
    checkLogText(text);
    auto reply = parseJSONReply(text);
    if (!reply) return 0;
    checkAnswer((*reply)["result"].isNil() ? *reply : (*reply)["result"]);
    return 0;
}

}  // namespace fuzz_risk_report
