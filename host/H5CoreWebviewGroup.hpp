#pragma once
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// A group of web views shown as pages of one container.
class H5CoreWebviewGroup {
public:
    std::string groupID;
    nlohmann::json options = nlohmann::json::object();
    std::vector<std::string> webviews;
    long long selectIndex = 0;
    // Selects a page and announces it (H5CoreWebviewGroupSelectchanged).
    void setSelectIndex(long long index);
};
