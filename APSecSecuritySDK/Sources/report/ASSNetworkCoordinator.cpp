/*
 * Fills a report request from the collected data, the caller's arguments and the stored record,
 * sends it with a blocking call through ASSRPCUpdater, and flattens the result into a JSON object.
 * The variants that take a collector gather the data map first and then follow the same path as
 * those given a map. No state is kept between calls, and the stored record is only read, so
 * keeping the returned values is up to the caller.
 */
#include "APSecSecuritySDK/Sources/report/ASSNetworkCoordinator.hpp"

#include "APSecSecuritySDK/Sources/common/ASSCommonUtils.hpp"
#include "APSecSecuritySDK/Sources/report/ASSRPCUpdater.hpp"

namespace apsec {

namespace {

// An absent value becomes an empty text instead of nil, because nil members would be left out of
// the request JSON.
RpcValue textOrEmpty(const std::optional<std::string>& text) { return RpcValue(text.value_or("")); }

}  // namespace

std::shared_ptr<TSCENTERDeviceDataReportRequest> ASSNetworkCoordinator::generateStaticRequestWithDataMap(
    const nlohmann::json& dataMap, const nlohmann::json& args, const ASSStorageModel& model) {
    auto request = TSCENTERDeviceDataReportRequest::make();
    request->os = "ios";
    request->apdid = textOrEmpty(model.apdid);
    request->token = textOrEmpty(model.localToken);
    request->umidToken = RpcValue(*ASSCommonUtils::getValueFromDictionary(args, "umidtoken", ""));
    request->version = "3";
    request->lastTime = textOrEmpty(model.timeStamp);
    RpcDictionary map;
    // A data map that is not an object gives an empty dictionary, and the report is still built.
    if (dataMap.is_object())
        for (const auto& [key, value] : dataMap.items())
            if (value.is_string()) map[key] = RpcValue(value.get<std::string>());
    request->dataMap = RpcValue::dictionary(std::move(map));
    return request;
}

nlohmann::json ASSNetworkCoordinator::parseRPCResult(const std::shared_ptr<TSCENTERDeviceDataReportResult>& result) {
    nlohmann::json answer = nlohmann::json::object();
    // A failed call (nullptr), an expired wait (empty result) and a reply with success clear all
    // end as 0 here, and the answer does not tell them apart.
    const bool success = result && result->success;
    answer["success"] = success ? 1 : 0;
    // Returning here also keeps the table below from taking member addresses through a null
    // result.
    if (!success) return answer;
    // Answer keys differ from the member names in places: "time" is currentTime and "logon" is
    // bugTrackSwitch.
    const std::pair<const char*, const RpcValue*> members[] = {
        {"apdid", &result->apdid},      {"token", &result->token},         {"time", &result->currentTime},
        {"vkeyon", &result->vkeySwitch}, {"logon", &result->bugTrackSwitch}, {"appver", &result->appListVer},
    };
    for (const auto& [key, value] : members)
        if (const std::string* text = value->asString()) answer[key] = *text;
    return answer;
}

nlohmann::json ASSNetworkCoordinator::updateStaticInfoWithDataMap(const nlohmann::json& dataMap,
                                                                  const nlohmann::json& args,
                                                                  const ASSStorageModel& model) {
    return parseRPCResult(ASSRPCUpdater().sendStaticRequest(generateStaticRequestWithDataMap(dataMap, args, model)));
}

std::shared_ptr<TSCENTERDeviceDataReportRequest> ASSNetworkCoordinator::generateStaticRequest(
    const ASSStaticInfoCollector& collector, const nlohmann::json& args, const ASSStorageModel& model) {
    return generateStaticRequestWithDataMap(collector.collectAllStaticData(), args, model);
}

nlohmann::json ASSNetworkCoordinator::updateStaticInfo(const ASSStaticInfoCollector& collector,
                                                       const nlohmann::json& args, const ASSStorageModel& model) {
    return updateStaticInfoWithDataMap(collector.collectAllStaticData(), args, model);
}

}  // namespace apsec
