#pragma once
// The system the application runs on, in the classes the host sorts it into.

// Older systems keep the status bar over the application's views and size
// views around it; from class 2 on, controllers say what the status bar shows.
enum PTSystemVersion {
    PTSystemVersion5Series = 0,  // 5 and earlier
    PTSystemVersion6Series = 1,
    PTSystemVersion7Series = 2,
    PTSystemVersion8Later = 3,
};

class PTDeviceOSInfo {
public:
    static PTSystemVersion systemVersion();
    // The system's major version number.
    static int systemMajorVersion();
};
