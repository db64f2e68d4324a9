#pragma once
// The Sign in with Apple login service ("apple"). A page's login reuses the
// saved user while the system reports its credential authorised; otherwise
// it runs the system sign-in over the application window. The credential is
// kept in the service's state file ("apple_oauth") and answered to the page
// as {"authResult", "userInfo", "appleInfo"}.
//
// Threads: page calls on the main thread. The system's completions may come
// on any thread; the service moves them to the main queue before it touches
// its state or answers, and a service gone by then is not touched.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/AppleSignIn.hpp"
#include "plugins/commerce/login/PGOauth.hpp"

class PGAppleOauth : public PGOauth,
                     public platform::ASAuthorizationControllerDelegate,
                     public platform::ASAuthorizationControllerPresentationContextProviding {
public:
    static constexpr const char* kSaveFileName = "apple_oauth";

    // Sets the id, name and native flag, then reads the saved state.
    void initalize() override;

    // Answers once: the saved login while the system still authorises its
    // user, else the outcome of a system sign-in. Parameter read: "scope"
    // ("email" exactly adds the e-mail scope to the full name).
    void login(const std::string& callbackId, const std::optional<nlohmann::json>& params) override;
    // Answers once: the saved login while authorised, else -1001.
    void getUserInfo(const std::string& callbackId) override;
    // Answers once with the cleared login; the cleared state is written at once.
    void logout(const std::string& callbackId) override;

    std::optional<std::string> getAesKey() const override { return std::string("quillmorna"); }
    std::optional<std::filesystem::path> getSaveFilePath() const override { return dataFilePath(kSaveFileName); }
    // The saved fields; "realUserStatus" is always present.
    std::optional<nlohmann::json> getSaveDict() const override;
    // {"authResult", "userInfo", "appleInfo"}.
    nlohmann::json getOauthInfo() const;
    // Takes the fields of a saved dictionary, each only with its own type
    // (others read as missing; no integer "realUserStatus" reads 1).
    void takeSavedDict(const nlohmann::json& dict) override;

    // Calls `done` with whether the saved user is still authorised: at once
    // when there is none, else on the main queue once the system answered.
    void isAuthorizationValid(std::function<void(bool)> done);
    // Starts the system sign-in with these scopes.
    void signInWithAppleWithScopes(const std::vector<std::string>& scopes);

    // The system's calls (any thread).
    void authorizationControllerDidCompleteWithAuthorization(
        platform::ASAuthorizationController& controller,
        const std::shared_ptr<platform::ASAuthorizationCredential>& credential) override;
    void authorizationControllerDidCompleteWithError(platform::ASAuthorizationController& controller,
                                                     const platform::ASAuthorizationError& error) override;
    std::shared_ptr<platform::UIWindow> presentationAnchorForAuthorizationController(
        platform::ASAuthorizationController& controller) override;

    // The saved fields.
    const std::optional<std::string>& user() const { return user_; }
    const std::optional<std::string>& email() const { return email_; }
    const std::optional<std::string>& scope() const { return scope_; }
    const std::optional<nlohmann::json>& fullName() const { return fullName_; }
    std::int64_t realUserStatus() const { return realUserStatus_; }

    static void registerClass();

private:
    // What a sign-in brought, copied off the system's thread.
    struct SignedIn {
        std::optional<std::string> state;
        std::string user;
        std::optional<std::string> email;
        std::optional<std::string> authorizationCode;
        std::optional<std::string> identityToken;
        std::int64_t realUserStatus = 0;
        std::optional<nlohmann::json> fullName;
        std::vector<std::string> scopes;
    };

    void clear();
    void signedIn(std::uint64_t ticket, const SignedIn& credential);
    void answerSuccess(std::uint64_t ticket);
    void answerError(std::uint64_t ticket, int code, const std::string& message);

    // The ticket of the running sign-in's page call, when `controller` is the
    // running sign-in; it is over from then on.
    std::optional<std::uint64_t> finishSignIn(const std::shared_ptr<platform::ASAuthorizationController>& controller);

    PendingCall callbackId_;
    // The running sign-in (kept until the system answers) and the page call
    // it answers. An answer from an earlier, replaced sign-in is ignored.
    std::shared_ptr<platform::ASAuthorizationController> signInController_;
    std::uint64_t signInTicket_ = 0;

    std::optional<std::string> state_;
    std::optional<std::string> user_;
    std::optional<std::string> email_;
    std::optional<std::string> authorizationCode_;
    std::optional<std::string> identityToken_;
    std::int64_t realUserStatus_ = 1;
    std::optional<std::string> scope_;
    std::optional<nlohmann::json> fullName_;
};
