#include "host/SLVCoreAppFrame.hpp"

void SLVCoreWebEngine::loadURL(const std::string& url) {
    url_ = url;
    loads_.push_back(url);
}

nlohmann::json SLVCoreWebEngine::evaluateJavaScript(const std::string& script) {
    scripts_.push_back(script);
    return responder_ ? responder_(script) : nlohmann::json(nullptr);
}

SLVCoreAppFrame::SLVCoreAppFrame(std::string frameID, std::string name)
    : frameID_(std::move(frameID)), name_(std::move(name)) {}
