/*
 * Handles one script line that changes how the simulated system sign-in answers. Two name tables
 * turn the line's words into enum values, and back again for the printed result. The keys are
 * worked into a local copy of the settings, which reaches the shared AppleSignIn object only once
 * outcome, code and state have all passed; printPeerLine then writes the result and, if asked,
 * cancels held requests.
 */
#include "app/AppleSignInDriverLines.hpp"

#include <optional>
#include <string>

#include "host/HeadlessDriver.hpp"
#include "app/DriverLineSupport.hpp"
#include "platform/AppleSignIn.hpp"

using nlohmann::json;

namespace {
namespace appleid_lines_detail {

using platform::AppleSignInOutcome;
using State = platform::ASAuthorizationAppleIDProviderCredentialState;

const std::pair<const char*, AppleSignInOutcome> kOutcomes[] = {
    {"approve", AppleSignInOutcome::approve},
    {"error", AppleSignInOutcome::error},
    {"otherCredential", AppleSignInOutcome::otherCredential},
};
const std::pair<const char*, State> kStates[] = {
    {"authorized", State::authorized},
    {"revoked", State::revoked},
    {"notFound", State::notFound},
    {"transferred", State::transferred},
};

template <class T, std::size_t N>
std::optional<T> named(const std::pair<const char*, T> (&table)[N], const json& value) {
    // A value that is not a string gives nothing, just as an unknown word does; the caller turns
    // both into its error line.
    if (!value.is_string()) return std::nullopt;
    for (const auto& [name, v] : table)
        if (value == name) return v;
    return std::nullopt;
}

template <class T, std::size_t N>
const char* nameOf(const std::pair<const char*, T> (&table)[N], T v) {
    for (const auto& [name, value] : table)
        if (value == v) return name;
    // A value missing from the table prints as an empty string, so a new enum value needs a row in
    // its table to show a name.
    return "";
}

}  // namespace appleid_lines_detail
}  // namespace

bool runAppleIDPeerLine(HeadlessDriver& d, json& line) {
    namespace detail = appleid_lines_detail;
    auto& system = platform::AppleSignIn::shared();
    // This is a copy, so the early returns below leave the shared settings as they were.
    auto s = system.settings();
    if (auto it = line.find("outcome"); it != line.end()) {
        auto outcome = detail::named(detail::kOutcomes, *it);
        if (!outcome) {
            d.fail(R"("outcome" must be "approve", "error" or "otherCredential")");
            return false;
        }
        s.outcome = *outcome;
    }
    if (auto it = line.find("code"); it != line.end()) {
        if (!it->is_number_integer()) {
            d.fail(R"("code" must be an error code such as 1001)");
            return false;
        }
        s.error.code = it->get<long long>();
        // The description is rebuilt along with the code so that the two agree: code 1001 makes it
        // end in " error 1001.)" after the domain name.
        s.error.description = "The operation couldn’t be completed. (" +
                              std::string(platform::ASAuthorizationErrorDomain) + " error " +
                              std::to_string(s.error.code) + ".)";
    }
    std::optional<detail::State> state;
    if (auto it = line.find("credentialState"); it != line.end()) {
        state = detail::named(detail::kStates, *it);
        if (!state) {
            d.fail(R"("credentialState" must be "authorized", "revoked", "notFound" or "transferred")");
            return false;
        }
    }
    system.apply(s);
    // The state is set for the account's user, after the settings are applied; without the key in
    // the line it is left alone.
    if (state) system.setCredentialState(s.account.user, *state);
    json printed{{"peer", "appleid"},
                 {"outcome", detail::nameOf(detail::kOutcomes, s.outcome)},
                 {"code", s.error.code},
                 {"credentialState", detail::nameOf(detail::kStates, system.credentialState(s.account.user))}};
    printPeerLine(d, line, std::move(printed), [&system] {
        // The count is taken before cancelling, so it tells how many requests were held at that
        // point.
        const std::size_t n = system.heldCount();
        system.cancelHeld();
        return n;
    });
    return true;
}
