#include "host/SLVNView.hpp"

#include "host/PGPlugin.hpp"

void SLVNView::registerClass() {
    host::registerHostClasses();
    auto& rt = platform::ObjectRuntime::shared();
    if (!rt.classFromString("SLVNView")) rt.registerClassOf<SLVNView>("SLVNView", "NSObject");
    // The host's own views: the window's native views and its navigation bars.
    if (!rt.classFromString("PGNativeView")) rt.registerClass("PGNativeView", "SLVNView");
    if (!rt.classFromString("PGNativeNavigationbar")) rt.registerClass("PGNativeNavigationbar", "PGNativeView");
}
