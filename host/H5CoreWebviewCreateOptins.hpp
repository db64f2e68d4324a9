#pragma once
#include <string>

#include <nlohmann/json.hpp>

// Options of a new web view.
struct H5CoreWebviewCreateOptins {
    std::string baseURL;
    std::string UUID;
    std::string name;
    nlohmann::json styels = nlohmann::json::object();
    std::string openedWebviewId;
    bool immediatelyLoad = true;
};
