/*
 * Fills the shared object runtime with the application's classes, then hands control to
 * UIApplicationMain. Registration has to come before launch: first the base classes, then the view
 * controller and the delegate with their protocols, then the plugin modules.
 */
#include "app/AppMain.hpp"

#include "app/AppDelegate.hpp"
#include "app/UINavigationController+Orient.hpp"
#include "app/ViewController.hpp"
#include "host/PGPlugin.hpp"
#include "host/SLVCore.hpp"
#include "platform/ObjectRuntime.hpp"
#include "platform/UIApplication.hpp"
#include "plugins/commerce/CommercePlugins.hpp"
#include "plugins/files_media/FilesMediaPlugins.hpp"
#include "plugins/nativeui/NativeUIPlugins.hpp"
#include "plugins/page/PagePlugins.hpp"

namespace {

void registerShellClasses() {
    host::registerHostClasses();
    auto& rt = platform::ObjectRuntime::shared();
    rt.registerProtocol("UIApplicationDelegate");
    rt.registerProtocol("SLVCoreDelegate");
    // Each base class is added only when the runtime does not know it yet, and parents come before
    // the classes that name them.
    if (!rt.classFromString("UIResponder")) rt.registerClass("UIResponder", "NSObject");
    if (!rt.classFromString("UIViewController")) rt.registerClass("UIViewController", "UIResponder");
    if (!rt.classFromString("UINavigationController"))
        rt.registerClass("UINavigationController", "UIViewController");
    if (auto* cls = rt.registerClass("ViewController", "UIViewController",
                                     [] { return platform::Id(ViewController::create()); }))
        rt.addProtocol(cls, "SLVCoreDelegate");
    // Protocols are attached only when registration hands back a class; on null the block is
    // skipped.
    if (auto* cls = rt.registerClassOf<AppDelegate>("AppDelegate", "UIResponder")) {
        rt.addProtocol(cls, "UIApplicationDelegate");
        rt.addProtocol(cls, "SLVCoreDelegate");
    }
}

}  // namespace

void registerApplicationClasses() {
    registerShellClasses();
    registerPagePlugins();
    registerNativeUIPlugins();
    registerFilesMediaPlugins();
    registerCommercePlugins();
}

int AppMain(int argc, char** argv) {
    _kivArgc = argc;
    _kivArgv = argv;
    registerApplicationClasses();
    // The delegate is passed as a class name, so AppDelegate has to be in the runtime by now.
    return platform::UIApplicationMain(argc, argv, "", "AppDelegate");
}
