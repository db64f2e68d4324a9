#pragma once
// What the application window's menu shows: a title, a badge and the items
// in order.
#include <string>
#include <vector>

#include "host/QVFANavMenuItem.hpp"
#include "platform/Views.hpp"

class QVFANavMenuStore {
public:
    std::string title;
    bool badge = false;
    std::vector<QVFANavMenuItem> items;
    // The page frame that set the menu ("" for the application's own).
    std::string pageFrameID = platform::currentPageFrame();
    std::vector<std::string> pageCallbackIds = platform::currentPageCallbacks();
};
