// One-time process set-up shared by the Alipay connector's gateway fuzz
// targets: a temporary sandbox (removed at exit), the main loop bound to the
// fuzzing thread and a bundle identifier for the keychain's service name.
#pragma once

#include <cstdlib>

#include "platform/Bundle.hpp"
#include "platform/MainLoop.hpp"
#include "platform/Sandbox.hpp"

namespace alipayfuzz {

// True the first time it is called in the process, after the set-up has run.
inline bool setUpSandboxOnce() {
    static bool done = false;
    if (done) return false;
    done = true;
    platform::Sandbox::shared().useTemporaryRoot();
    std::atexit([] { platform::Sandbox::shared().removeTemporaryRoot(); });
    platform::MainLoop::shared().bindToCurrentThread();
    platform::Bundle::mainBundle().setInfoDictionary({{"CFBundleIdentifier", "com.example.app"}});
    return true;
}

}  // namespace alipayfuzz
