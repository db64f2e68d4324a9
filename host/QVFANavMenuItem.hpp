#pragma once
// One entry of the application window's menu.
#include <string>

class QVFANavMenuItem {
public:
    std::string title;
    // A file path of the icon ("" for none).
    std::string iconPath;
    // Shown with a check mark.
    bool checked = false;
};
