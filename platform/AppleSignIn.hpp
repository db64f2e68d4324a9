#pragma once
// The system's Sign in with Apple (AuthenticationServices): an Apple ID
// provider that makes requests and answers credential-state queries, and an
// authorisation controller that performs requests over a presentation anchor
// and reports to its delegate.
//
// The system side is simulated by `AppleSignIn`: one configured account, a
// credential state per user id, and the outcome of the next sign-ins
// (approve, a system error, or a credential of another kind). Completions run
// on the thread the settings pick: posted to the main queue, or on a
// background thread. Tests and the demo change the settings; the controller
// records what it was asked for.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class UIWindow;

// Scopes a request may ask for.
inline constexpr const char* ASAuthorizationScopeFullName = "full_name";
inline constexpr const char* ASAuthorizationScopeEmail = "email";

// The platform's credential-state values.
enum class ASAuthorizationAppleIDProviderCredentialState : int {
    revoked = 0,
    authorized = 1,
    notFound = 2,
    transferred = 3,
};

// Error codes of the authorisation domain.
inline constexpr const char* ASAuthorizationErrorDomain = "com.apple.AuthenticationServices.AuthorizationError";
enum class ASAuthorizationErrorCode : long long {
    unknown = 1000,
    canceled = 1001,
    invalidResponse = 1002,
    notHandled = 1003,
    failed = 1004,
};

struct ASAuthorizationError {
    long long code = 0;
    std::string description;
};

// The parts of a person's name; each one may be missing.
struct PersonNameComponents {
    std::optional<std::string> namePrefix;
    std::optional<std::string> givenName;
    std::optional<std::string> middleName;
    std::optional<std::string> familyName;
    std::optional<std::string> nameSuffix;
    std::optional<std::string> nickname;
};

class ASAuthorizationCredential {
public:
    virtual ~ASAuthorizationCredential() = default;
};

class ASAuthorizationAppleIDCredential : public ASAuthorizationCredential {
public:
    std::string user;
    std::optional<std::string> state;
    std::vector<std::string> authorizedScopes;
    std::optional<std::vector<std::uint8_t>> authorizationCode;
    std::optional<std::vector<std::uint8_t>> identityToken;
    std::optional<std::string> email;
    std::optional<PersonNameComponents> fullName;
    std::int64_t realUserStatus = 0;  // 0 unsupported, 1 unknown, 2 likely real
};

// A credential of another kind (a saved password).
class ASPasswordCredential : public ASAuthorizationCredential {
public:
    std::string user;
    std::string password;
};

class ASAuthorizationAppleIDRequest {
public:
    std::vector<std::string> requestedScopes;
    std::optional<std::string> state;
};

class ASAuthorizationAppleIDProvider {
public:
    std::shared_ptr<ASAuthorizationAppleIDRequest> createRequest() const;
    // Completes once, on the thread the simulated system picks.
    void getCredentialStateForUserID(const std::string& userID,
                                     std::function<void(ASAuthorizationAppleIDProviderCredentialState)> completion) const;
};

class ASAuthorizationController;

class ASAuthorizationControllerDelegate {
public:
    virtual ~ASAuthorizationControllerDelegate() = default;
    virtual void authorizationControllerDidCompleteWithAuthorization(
        ASAuthorizationController& controller, const std::shared_ptr<ASAuthorizationCredential>& credential) = 0;
    virtual void authorizationControllerDidCompleteWithError(ASAuthorizationController& controller,
                                                             const ASAuthorizationError& error) = 0;
};

class ASAuthorizationControllerPresentationContextProviding {
public:
    virtual ~ASAuthorizationControllerPresentationContextProviding() = default;
    virtual std::shared_ptr<UIWindow> presentationAnchorForAuthorizationController(
        ASAuthorizationController& controller) = 0;
};

// Performs its requests over the anchor its presentation context provider
// gives. The delegate and the provider are held weakly: one gone by the time
// the system completes is not called. The system keeps the controller alive
// until it completes.
class ASAuthorizationController : public std::enable_shared_from_this<ASAuthorizationController> {
public:
    explicit ASAuthorizationController(std::vector<std::shared_ptr<ASAuthorizationAppleIDRequest>> requests);

    const std::vector<std::shared_ptr<ASAuthorizationAppleIDRequest>>& authorizationRequests() const {
        return requests_;
    }
    void setDelegate(std::weak_ptr<ASAuthorizationControllerDelegate> d) { delegate_ = std::move(d); }
    void setPresentationContextProvider(std::weak_ptr<ASAuthorizationControllerPresentationContextProviding> p) {
        provider_ = std::move(p);
    }
    // Asks the provider for the anchor at once (main thread), then hands the
    // requests to the simulated system, which completes later.
    void performRequests();

private:
    friend class AppleSignIn;
    std::vector<std::shared_ptr<ASAuthorizationAppleIDRequest>> requests_;
    std::weak_ptr<ASAuthorizationControllerDelegate> delegate_;
    std::weak_ptr<ASAuthorizationControllerPresentationContextProviding> provider_;
};

// --- The simulated system side -------------------------------------------

enum class AppleSignInOutcome { approve, error, otherCredential };
enum class AppleSignInThread { main, background };

// The Apple ID signed in on the device.
struct AppleSignInAccount {
    std::string user = "000123.5f2a7c0e9b4d4e1f8a6b3c2d1e0f9a8b.0420";
    std::optional<std::string> email = "jane.doe@example.com";
    // None: the account shares no name (a name with no parts is still a name).
    std::optional<PersonNameComponents> fullName =
        PersonNameComponents{std::nullopt, "Jane", std::nullopt, "Doe", std::nullopt, std::nullopt};
    std::int64_t realUserStatus = 2;
    std::string authorizationCode = "c1a2b3.0.demo";
    std::string identityToken = "eyJraWQiOiJkZW1vIn0.eyJzdWIiOiJkZW1vIn0.c2ln";
};

struct AppleSignInSettings {
    AppleSignInAccount account;
    AppleSignInOutcome outcome = AppleSignInOutcome::approve;
    // The error an `error` outcome reports.
    ASAuthorizationError error{static_cast<long long>(ASAuthorizationErrorCode::canceled),
                               "The operation couldn’t be completed. (com.apple.AuthenticationServices."
                               "AuthorizationError error 1001.)"};
    // The scopes an approval grants; none: the scopes requested.
    std::optional<std::vector<std::string>> grantedScopes;
    // Where completions run.
    AppleSignInThread thread = AppleSignInThread::main;
    // As on the device, the name and e-mail come only with a user's first
    // approved sign-in; later ones carry neither. Off: every sign-in gives
    // what the request asks for.
    bool detailsOnlyFirstTime = true;
    // Sign-ins wait until `finishHeld` (the user still looking at the sheet).
    bool hold = false;
};

class AppleSignIn {
public:
    // What one performed request asked for.
    struct Record {
        std::vector<std::string> scopes;
        std::optional<std::string> state;
        bool hadAnchor = false;
        std::shared_ptr<UIWindow> anchor;
    };

    static AppleSignIn& shared();

    void apply(AppleSignInSettings settings);
    AppleSignInSettings settings() const;

    // The system's credential state for a user id; unknown ids are not found.
    // An approved sign-in makes its user authorised. The states are the
    // device's: kept in the sandbox's private store across restarts.
    ASAuthorizationAppleIDProviderCredentialState credentialState(const std::string& userID) const;
    void setCredentialState(const std::string& userID, ASAuthorizationAppleIDProviderCredentialState state);

    // Requests performed so far, and credential-state queries (user ids).
    std::vector<Record> records() const;
    std::vector<std::string> stateQueries() const;
    // Held sign-ins, and completing them with the current settings.
    std::size_t heldCount() const;
    void finishHeld();
    // The user closes the sheet of each held sign-in: each fails with the
    // cancel error (1001), whatever the settings say.
    void cancelHeld();

    // Back to the default settings, no records, nothing held (the stored
    // credential states belong to the sandbox).
    void reset();

    // What the provider and the controller call.
    void queryState(const std::string& userID,
                    std::function<void(ASAuthorizationAppleIDProviderCredentialState)> completion);
    void perform(std::shared_ptr<ASAuthorizationController> controller, Record record);

private:
    AppleSignIn() = default;
    void complete(const std::shared_ptr<ASAuthorizationController>& controller, const Record& record);
    void dispatch(std::function<void()> task) const;

    mutable std::mutex mutex_;
    AppleSignInSettings settings_;
    std::vector<std::string> signedInBefore_;
    std::vector<Record> records_;
    std::vector<std::string> queries_;
    std::vector<std::pair<std::shared_ptr<ASAuthorizationController>, Record>> held_;
};

}  // namespace platform
