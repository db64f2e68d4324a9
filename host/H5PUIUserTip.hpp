#pragma once
// Tips the host shows the user about the application package itself, such
// as a feature whose module was left out when packaging. Headless: each tip
// is recorded, in order, for the driver and tests to read. Main thread only.
#include <string>
#include <vector>

class H5PUIUserTip {
public:
    // Tells the user that `feature` ("record", ...) is not in this package.
    static void showFeatureNotFound(const std::string& feature);
    // The features named so far, oldest first.
    static const std::vector<std::string>& featuresNotFound();
    static void reset();
};
