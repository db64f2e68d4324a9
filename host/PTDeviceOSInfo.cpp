/*
 * Sorts the screen object's major system version into four classes; 5 and below share the first, 8
 * and above the last.
 */
#include "host/PTDeviceOSInfo.hpp"

#include "platform/Views.hpp"

int PTDeviceOSInfo::systemMajorVersion() { return platform::UIScreen::mainScreen().systemMajorVersion(); }

PTSystemVersion PTDeviceOSInfo::systemVersion() {
    const int major = systemMajorVersion();
    if (major <= 5) return PTSystemVersion5Series;
    if (major == 6) return PTSystemVersion6Series;
    if (major == 7) return PTSystemVersion7Series;
    return PTSystemVersion8Later;
}
