/*
 * Builds a script-backed object, filling in its callback id and bridge before the object runtime
 * adopts it.
 */
#include "plugins/page/JSImplements.hpp"

std::shared_ptr<JSImplements> JSImplements::make(const std::string& callbackID, std::weak_ptr<PGInvocation> bridge) {
    auto obj = std::make_shared<JSImplements>();
    obj->callbackID = callbackID;
    obj->bridge = std::move(bridge);
    platform::ObjectRuntime::shared().adopt(*obj, "JSImplements");
    return obj;
}
