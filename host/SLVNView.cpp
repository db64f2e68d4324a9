#include "host/SLVNView.hpp"

#include "host/PGPlugin.hpp"

void SLVNView::registerClass() {
    host::registerHostClasses();
    auto& rt = platform::ObjectRuntime::shared();
    if (!rt.classFromString("SLVNView")) rt.registerClassOf<SLVNView>("SLVNView", "NSObject");
}
