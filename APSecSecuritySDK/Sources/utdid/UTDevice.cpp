#include "APSecSecuritySDK/Sources/utdid/UTDevice.hpp"

#include <memory>
#include <mutex>
#include <optional>

#include "APSecSecuritySDK/Sources/common/TestHooks.hpp"
#include "APSecSecuritySDK/Sources/token/ClassHooks.hpp"
#include "APSecSecuritySDK/Sources/utdid/UTDIDBase64.hpp"
#include "APSecSecuritySDK/Sources/utdid/UTDIDData.hpp"
#include "APSecSecuritySDK/Sources/utdid/UTDIDMain.hpp"
#include "platform/MainLoop.hpp"
#include "platform/ObjectRuntime.hpp"

namespace apsec {

namespace {

constexpr std::size_t kTextLength = 24;

// The class's once-per-process steps: the early store load, and the check of
// the first identifier read.
struct Steps {
    bool setUp = false;
    bool checked = false;
};

testing::ProcessWide<Steps>& deviceProcessState() {
    static auto& state = testing::newProcessWide<Steps>();
    return state;
}

// Loads the store early, off the caller's thread.
void classSetUp() {
    auto& state = deviceProcessState();
    {
        std::lock_guard lock(state.lock);
        if (state.setUp) return;
        state.setUp = true;
    }
    platform::MainLoop::shared().runInBackground([] { UTDIDMain().preInit(); });
}

bool wellFormed(const std::string& text) {
    return text.size() == kTextLength && UTDIDBase64::decodeString(text).has_value();
}

}  // namespace

std::string UTDevice::utdid() {
    classSetUp();
    auto& state = deviceProcessState();
    std::optional<std::string> text;
    {
        // Every caller waits here until the first one has checked (and maybe
        // replaced) the stored identifier, so all callers get one value.
        std::lock_guard lock(state.lock);
        if (!state.checked) {
            text = UTDIDData::data();
            if (!text) return kFailed;
            state.checked = true;
            if (!wellFormed(*text)) {
                UTDIDData::reset();
                text = UTDIDData::data();
                if (!text) return kFailed;
            }
        }
    }
    if (!text) text = UTDIDData::data();
    if (!text) return kFailed;
    if (text->empty()) return kMissing;
    return *text;
}

bool UTDevice::setAppkey(const std::string& appKey, const std::string& secret) {
    classSetUp();
    return !appKey.empty() && !secret.empty();
}

platform::ClassInfo* UTDevice::registerClass() {
    static std::mutex registering;  // one registration at a time
    std::lock_guard lock(registering);
    auto& rt = platform::ObjectRuntime::shared();
    if (!rt.classFromString("NSObject")) rt.registerClass("NSObject");
    platform::ClassInfo* cls = rt.registerClass(kClassName, "NSObject");
    attachClassHook(cls, kUtdidHook, std::make_shared<UtdidHook>(UtdidHook{&UTDevice::utdid}), true);
    return cls;
}

}  // namespace apsec
