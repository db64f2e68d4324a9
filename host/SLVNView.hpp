#pragma once
// Base of the native views that pages build and attach to their windows.
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/Views.hpp"

class PGPlugin;

class SLVNView : public platform::UIView {
public:
    ~SLVNView() override = default;

    // Registers the class "SLVNView" with the object runtime (idempotent).
    static void registerClass();

    virtual void initWithOptions(const nlohmann::json& opts) { options = opts.is_object() ? opts : nlohmann::json::object(); }
    // Takes the view off the tracking list of the page that built it.
    void removeFormUIStrack() { tracked = false; }

    // Methods a page reaches on the view by name (without a trailing ':').
    virtual bool respondsToViewMethod(const std::string& name) const { return false; }
    virtual void callViewMethod(const std::string& name, const nlohmann::json& value) {}

    nlohmann::json options = nlohmann::json::object();
    std::string viewName;
    std::string viewUUID;
    std::string jsCallbackId;
    std::string identity;
    std::weak_ptr<PGPlugin> JSContext;
    bool tracked = true;
};

// A plugin that hands out its native views by id. The window plugin checks
// with the object runtime that the plugin's class answers the selector
// ("__getNativeViewById:", "__getNativeViewByJSId:") before each call.
class SLVNativeViewProvider {
public:
    virtual ~SLVNativeViewProvider() = default;
    virtual std::shared_ptr<platform::UIView> __getNativeViewById(const std::string& viewID) { return nullptr; }
    virtual std::shared_ptr<platform::UIView> __getNativeViewByJSId(const std::string& jsID) { return nullptr; }
};
