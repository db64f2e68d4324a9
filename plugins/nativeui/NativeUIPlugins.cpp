/*
 * Sets up the native UI in one call: host classes first, then the two plugin classes, then the
 * actors for dialogs, pickers and native views.
 */
#include "plugins/nativeui/NativeUIPlugins.hpp"

#include "host/PGPlugin.hpp"
#include "plugins/nativeui/NativeUIActors.hpp"
#include "plugins/nativeui/NativeUIPickerActors.hpp"
#include "plugins/nativeui/NativeViewActors.hpp"
#include "plugins/nativeui/PGNativeObj.hpp"
#include "plugins/nativeui/PGNativeUI.hpp"

void registerNativeUIPlugins() {
    host::registerHostClasses();
    PGNativeUI::registerClass();
    PGNativeObj::registerClass();
    registerNativeUIActors();
    registerNativeUIPickerActors();
    registerNativeViewActors();
}
