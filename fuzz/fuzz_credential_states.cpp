// The device's Apple ID credential states are read back from the sandbox on
// every credential query, where anything may have damaged the file: any
// bytes there read as some states or none, never crash a query (however
// deeply they nest), and a state set afterwards reads back.
#include <cstddef>
#include <cstdint>
#include <fstream>

#include "fuzz/AlipayFuzzSandbox.hpp"
#include "platform/AppleSignIn.hpp"

namespace fuzz_credential_states {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    alipayfuzz::setUpSandboxOnce();
    using State = platform::ASAuthorizationAppleIDProviderCredentialState;
    const auto file = platform::Sandbox::shared().privateStore() / "appleid-credential-states.json";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                   static_cast<std::streamsize>(size));
    auto& system = platform::AppleSignIn::shared();
    const State before = system.credentialState("fuzz-user");
    if (before != State::revoked && before != State::authorized && before != State::notFound &&
        before != State::transferred)
        __builtin_trap();
    system.setCredentialState("fuzz-user", State::revoked);
    if (system.credentialState("fuzz-user") != State::revoked) __builtin_trap();
    return 0;
}

}  // namespace fuzz_credential_states
