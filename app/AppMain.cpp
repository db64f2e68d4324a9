#include "app/AppMain.hpp"

#include "host/SLVCore.hpp"
#include "platform/UIApplication.hpp"
#include "plugins/commerce/CommercePlugins.hpp"
#include "plugins/files_media/FilesMediaPlugins.hpp"
#include "plugins/nativeui/NativeUIPlugins.hpp"
#include "plugins/page/PagePlugins.hpp"

void registerApplicationClasses() {
    registerPagePlugins();
    registerNativeUIPlugins();
    registerFilesMediaPlugins();
    registerCommercePlugins();
}

int AppMain(int argc, char** argv) {
    _kivArgc = argc;
    _kivArgv = argv;
    registerApplicationClasses();
    return platform::UIApplicationMain(argc, argv, "", "AppDelegate");
}
