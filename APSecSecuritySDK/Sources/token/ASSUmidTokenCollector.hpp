#pragma once
// The optional device-fingerprint provider: a class of an outside component
// named "DP", found by name in the object runtime. Its class messages are
// reached through the typed hook attached to the class under kProviderHook;
// a missing class, hook or message reads as "no provider".
//
// Start-up sends "initWithAppkey:environment:urlService:resultHandler:" (app
// key "", the provider environment of the mode, no URL service) from the
// background pool and waits for the result handler for at most the start-up
// limit (3 s; tests shorten it). The handler may come late, or never, or
// more than once: that is harmless. Any thread may call.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace apsec {

class ASSUmidTokenCollector {
public:
    static constexpr const char* kProviderClassName = "DP";
    static constexpr const char* kProviderHook = "provider";
    // What the provider class's attachment kProviderHook holds. An empty
    // function is a message the class does not answer.
    struct ProviderHook {
        // initWithAppkey:environment:urlService:resultHandler:
        std::function<void(const std::string& appKey, int environment, std::function<void()> resultHandler)>
            initWithAppkey;
        // getSecurityToken
        std::function<std::optional<std::string>()> getSecurityToken;
    };

    // Starts the provider for `mode` (when it answers the start-up message),
    // then answers its current token; none without a provider.
    static std::optional<std::string> initAsyncUmidToken(std::int32_t mode);
    // The provider's current token, at once; none without a provider.
    static std::optional<std::string> getSecurityTokenResult();
    static std::optional<std::string> getSyncUmid();

    // 1 for mode 1, 2 for modes 2 and 3, 0 for every other mode.
    static int providerEnvironment(std::int32_t mode);

    // How long start-up waits for the provider's result handler.
    static constexpr std::chrono::milliseconds kDefaultStartupWait{3000};
    static void setStartupWaitLimit(std::chrono::milliseconds limit);
    static std::chrono::milliseconds startupWaitLimit();
};

}  // namespace apsec
