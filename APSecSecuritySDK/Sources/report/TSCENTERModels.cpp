// The record classes of the device data report, declared to the object
// runtime so the RPC encoder and decoder can walk their members.
#include "APSecSecuritySDK/Sources/report/TSCENTERAppListResult.hpp"
#include "APSecSecuritySDK/Sources/report/TSCENTERBaseResult.hpp"
#include "APSecSecuritySDK/Sources/report/TSCENTERDeviceDataReportRequest.hpp"
#include "APSecSecuritySDK/Sources/report/TSCENTERDeviceDataReportResult.hpp"

namespace apsec {

namespace {

// Type text of an object member holding a string, shared by the registrations below.
constexpr const char* kText = "@\"NSString\"";

template <class T>
std::shared_ptr<T> instanceOf(platform::ClassInfo* cls) {
    // The object is created even when there is no class; it then keeps its default members and its
    // isa is not set, so the make functions do not return nullptr for a failed registration.
    auto object = std::make_shared<T>();
    if (cls) object->setIsa(cls);
    return object;
}

}  // namespace

platform::ClassInfo* TSCENTERBaseResult::registerModel() {
    // The flag is a plain bool and is declared as a scalar; RpcValue members are declared as
    // objects together with their type text.
    return RpcModelBuilder<TSCENTERBaseResult>(kClassName)
        .scalar("success", &TSCENTERBaseResult::success)
        .object("resultCode", kText, &TSCENTERBaseResult::resultCode)
        .registerClass();
}

platform::ClassInfo* TSCENTERDeviceDataReportResult::registerModel() {
    // The base class is referred to by name below, so it has to be registered first; if that
    // fails, this class is not attempted.
    if (!TSCENTERBaseResult::registerModel()) return nullptr;
    using R = TSCENTERDeviceDataReportResult;
    // Only the members added by this class are listed, since success and resultCode are declared
    // by the base registration.
    return RpcModelBuilder<R>(kClassName, TSCENTERBaseResult::kClassName)
        .object("apdid", kText, &R::apdid)
        .object("token", kText, &R::token)
        .object("currentTime", kText, &R::currentTime)
        .object("version", kText, &R::version)
        .object("vkeySwitch", kText, &R::vkeySwitch)
        .object("bugTrackSwitch", kText, &R::bugTrackSwitch)
        .object("appListVer", kText, &R::appListVer)
        .registerClass();
}

std::shared_ptr<TSCENTERDeviceDataReportResult> TSCENTERDeviceDataReportResult::make() {
    // Registration runs on every make, which is harmless because repeating it has no further
    // effect.
    return instanceOf<TSCENTERDeviceDataReportResult>(registerModel());
}

platform::ClassInfo* TSCENTERAppListResult::registerModel() {
    if (!TSCENTERBaseResult::registerModel()) return nullptr;
    // This result adds no members of its own to those of the base.
    return RpcModelBuilder<TSCENTERAppListResult>(kClassName, TSCENTERBaseResult::kClassName).registerClass();
}

platform::ClassInfo* TSCENTERDeviceDataReportRequest::registerModel() {
    using R = TSCENTERDeviceDataReportRequest;
    // Keep these calls in the order of the struct's members, which is the order the request JSON
    // is documented to have. The last argument for dataMap names the class of the dictionary's
    // values.
    return RpcModelBuilder<R>(kClassName)
        .object("os", kText, &R::os)
        .object("apdid", kText, &R::apdid)
        .object("pubApdid", kText, &R::pubApdid)
        .object("priApdid", kText, &R::priApdid)
        .object("token", kText, &R::token)
        .object("umidToken", kText, &R::umidToken)
        .object("version", kText, &R::version)
        .object("lastTime", kText, &R::lastTime)
        .object("dataMap", "@\"NSDictionary\"", &R::dataMap, "NSString")
        .registerClass();
}

std::shared_ptr<TSCENTERDeviceDataReportRequest> TSCENTERDeviceDataReportRequest::make() {
    return instanceOf<TSCENTERDeviceDataReportRequest>(registerModel());
}

}  // namespace apsec
