#pragma once
// A web-view frame and the model of its web engine.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/PGObject.hpp"

// Frame notifications (the object is the frame).
inline constexpr const char* SLVCoreAppFrameDidCloseNotificationKey = "SLVCoreAppFrameDidCloseNotificationKey";
inline constexpr const char* SLVCoreAppFrameDidLoadNotificationKey = "SLVCoreAppFrameDidLoadNotificationKey";
inline constexpr const char* SLVCoreAppFrameWillCloseNotificationKey = "SLVCoreAppFrameWillCloseNotificationKey";
inline constexpr const char* SLVCoreAppFrameDidShowNotificationKey = "SLVCoreAppFrameDidShowNotificationKey";
inline constexpr const char* SLVCoreAppFrameDidHideNotificationKey = "SLVCoreAppFrameDidHideNotificationKey";

// What a web view has been asked to do. Script evaluation is answered by a
// responder that the host or a test sets.
class SLVCoreWebEngine {
public:
    using Responder = std::function<nlohmann::json(const std::string& script)>;

    void loadURL(const std::string& url);
    const std::string& url() const { return url_; }
    const std::vector<std::string>& loads() const { return loads_; }

    // Evaluates script: records it and returns the responder's answer (null without one).
    nlohmann::json evaluateJavaScript(const std::string& script);
    const std::vector<std::string>& evaluatedScripts() const { return scripts_; }
    void setResponder(Responder responder) { responder_ = std::move(responder); }

    std::string title;
    bool loading = false;

private:
    std::string url_;
    std::vector<std::string> loads_;
    std::vector<std::string> scripts_;
    Responder responder_;
};

class SLVCoreAppFrame : public PGObject {
public:
    SLVCoreAppFrame(std::string frameID, std::string name);

    const std::string& frameID() const { return frameID_; }
    const std::string& name() const { return name_; }       // "" when unnamed
    void setName(const std::string& name) { name_ = name; }

    nlohmann::json options = nlohmann::json::object();
    nlohmann::json userData = nlohmann::json::object();
    bool visible = false;
    bool closed = false;
    // The frame id of the page that opened this one ("" for the launch page).
    std::string openerID;

    SLVCoreWebEngine& webEngine() { return engine_; }
    const SLVCoreWebEngine& webEngine() const { return engine_; }

private:
    std::string frameID_;
    std::string name_;
    SLVCoreWebEngine engine_;
};
