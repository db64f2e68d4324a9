#pragma once
// Short messages shown over the application's window.
#include <string>
#include <vector>

enum H5PUIToastVerticalAlignment {
    H5PUIToastVerticalAlignmentTop = 0,
    H5PUIToastVerticalAlignmentCenter = 1,
    H5PUIToastVerticalAlignmentBottom = 2,
};

class H5PUIToast {
public:
    struct Shown {
        std::string text;
        int verticalAlignment = H5PUIToastVerticalAlignmentBottom;
    };

    // Shows `text` (main thread). Empty text shows nothing.
    static void show(const std::string& text, int verticalAlignment);

    // Every toast shown since the last clear, oldest first.
    static std::vector<Shown> shownToasts();
    static void clearShownToasts();
};
