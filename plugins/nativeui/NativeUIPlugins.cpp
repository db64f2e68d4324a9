#include "plugins/nativeui/NativeUIPlugins.hpp"

#include "host/PGPlugin.hpp"

void registerNativeUIPlugins() {
    host::registerHostClasses();
}
