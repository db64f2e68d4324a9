/*
 * Plays the system's part in a sign-in: a controller's requests are merged into one record,
 * logged, then either held or completed at once, and the outcome is handed to the main loop for
 * the delegate. Approvals and explicit changes also update a JSON file of credential states, which
 * state queries read back. One mutex guards the settings, logs, held list and that file. It is not
 * recursive, so methods copy or swap what they need under the lock and release it before calling
 * another method that locks.
 */
#include "platform/AppleSignIn.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/FileUtil.hpp"
#include "platform/MainLoop.hpp"
#include "platform/NestingDepth.hpp"
#include "platform/Sandbox.hpp"

namespace platform {

std::shared_ptr<ASAuthorizationAppleIDRequest> ASAuthorizationAppleIDProvider::createRequest() const {
    return std::make_shared<ASAuthorizationAppleIDRequest>();
}

void ASAuthorizationAppleIDProvider::getCredentialStateForUserID(
    const std::string& userID, std::function<void(ASAuthorizationAppleIDProviderCredentialState)> completion) const {
    AppleSignIn::shared().queryState(userID, std::move(completion));
}

ASAuthorizationController::ASAuthorizationController(std::vector<std::shared_ptr<ASAuthorizationAppleIDRequest>> requests)
    : requests_(std::move(requests)) {}

// Folds all the requests into one record: scopes are appended in order with repeats kept, and the
// last request that has a state wins. Two requests asking for {email} with state "a" and
// {full_name, email} without one give {email, full_name, email} and "a".
void ASAuthorizationController::performRequests() {
    AppleSignIn::Record record;
    for (const auto& r : requests_) {
        if (!r) continue;
        record.scopes.insert(record.scopes.end(), r->requestedScopes.begin(), r->requestedScopes.end());
        if (r->state) record.state = r->state;
    }
    if (auto provider = provider_.lock()) {
        // Tells a provider that returned a null anchor apart from no living provider at all; both
        // leave `anchor` null.
        record.hadAnchor = true;
        record.anchor = provider->presentationAnchorForAuthorizationController(*this);
    }
    // `shared_from_this` needs the controller to be owned by a shared_ptr already; one built on
    // the stack would throw here.
    AppleSignIn::shared().perform(shared_from_this(), std::move(record));
}

AppleSignIn& AppleSignIn::shared() {
    static AppleSignIn instance;
    return instance;
}

void AppleSignIn::apply(AppleSignInSettings settings) {
    std::lock_guard<std::mutex> lock(mutex_);
    settings_ = std::move(settings);
}

AppleSignInSettings AppleSignIn::settings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_;
}

namespace {
namespace applesignin_detail {

// The device keeps its Apple ID authorisations beside the application's
// private stores, so they outlast a restart as on a phone.
std::filesystem::path statesFile() { return Sandbox::shared().privateStore() / "appleid-credential-states.json"; }

// The states are one flat object; copying and writing a value recurse once
// per level, so a file nested deeper than this reads as holding no states
// (and is replaced on the next change), as damaged text does.
constexpr std::size_t kStatesMaxDepth = 64;

// A missing, too deeply nested, malformed or non-object file gives an empty object, so callers can
// look up and assign keys without checking. It takes no lock itself: both callers hold `mutex_`.
nlohmann::json readStates() {
    auto bytes = readFile(statesFile());
    if (!bytes) return nlohmann::json::object();
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (jsonTextNestsDeeperThan(text, kStatesMaxDepth)) return nlohmann::json::object();
    // With exceptions off, bad text yields a discarded value, which the object test below turns
    // away.
    auto states = nlohmann::json::parse(text, nullptr, false);
    if (!states.is_object()) return nlohmann::json::object();
    return states;
}

}  // namespace applesignin_detail
}  // namespace

ASAuthorizationAppleIDProviderCredentialState AppleSignIn::credentialState(const std::string& userID) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto states = applesignin_detail::readStates();
    auto it = states.find(userID);
    // Also rejects entries of the wrong type, such as "1" or 1.0.
    if (it == states.end() || !it->is_number_integer()) return ASAuthorizationAppleIDProviderCredentialState::notFound;
    const auto v = it->get<std::int64_t>();  // never narrowed: 2^32 + 1 is no state
    if (v < 0 || v > 3) return ASAuthorizationAppleIDProviderCredentialState::notFound;
    return static_cast<ASAuthorizationAppleIDProviderCredentialState>(v);
}

// Rereads and rewrites the whole file so other users' entries survive. The lock spans both steps,
// otherwise two concurrent changes could each start from the same text and one would be lost.
void AppleSignIn::setCredentialState(const std::string& userID, ASAuthorizationAppleIDProviderCredentialState state) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto states = applesignin_detail::readStates();
    states[userID] = static_cast<int>(state);
    std::error_code ec;
    std::filesystem::create_directories(applesignin_detail::statesFile().parent_path(), ec);
    const auto text = states.dump();
    writeFileAtomically(applesignin_detail::statesFile(), std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::vector<AppleSignIn::Record> AppleSignIn::records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
}

std::vector<std::string> AppleSignIn::stateQueries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queries_;
}

std::size_t AppleSignIn::heldCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_.size();
}

void AppleSignIn::finishHeld() {
    std::vector<std::pair<std::shared_ptr<ASAuthorizationController>, Record>> held;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Emptied before completing, because `complete` locks again. It ignores `hold`, so these
        // finish even while new sign-ins are still being held.
        held.swap(held_);
    }
    for (const auto& [controller, record] : held) complete(controller, record);
}

void AppleSignIn::cancelHeld() {
    std::vector<std::pair<std::shared_ptr<ASAuthorizationController>, Record>> held;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held.swap(held_);
    }
    // Taken from freshly built settings, whose default error is the cancel one, so an error set
    // through `apply` has no effect here.
    const ASAuthorizationError canceled = AppleSignInSettings{}.error;
    for (const auto& entry : held)
        dispatch([controller = entry.first, canceled] {
            if (auto delegate = controller->delegate_.lock())
                delegate->authorizationControllerDidCompleteWithError(*controller, canceled);
        });
}

// Held sign-ins are dropped without their delegates being told. Forgetting who signed in before
// makes the next approval count as a first one again.
void AppleSignIn::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    settings_ = AppleSignInSettings{};
    signedInBefore_.clear();
    records_.clear();
    queries_.clear();
    held_.clear();
}

// The thread is read when an outcome is ready, not when the request was made, so a held sign-in
// follows the settings in force when it is finished.
void AppleSignIn::dispatch(std::function<void()> task) const {
    AppleSignInThread thread;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        thread = settings_.thread;
    }
    if (thread == AppleSignInThread::background) MainLoop::shared().runInBackground(std::move(task));
    else MainLoop::shared().async(std::move(task));
}

void AppleSignIn::queryState(const std::string& userID,
                             std::function<void(ASAuthorizationAppleIDProviderCredentialState)> completion) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queries_.push_back(userID);
    }
    // Read before dispatching: the completion gets the state as of the query, even if it changes
    // before the task runs. A query without a completion is still logged.
    const auto state = credentialState(userID);
    if (!completion) return;
    dispatch([completion = std::move(completion), state] { completion(state); });
}

void AppleSignIn::perform(std::shared_ptr<ASAuthorizationController> controller, Record record) {
    bool hold;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        records_.push_back(record);
        hold = settings_.hold;
        if (hold) held_.emplace_back(controller, record);
    }
    if (!hold) complete(controller, record);
}

void AppleSignIn::complete(const std::shared_ptr<ASAuthorizationController>& controller, const Record& record) {
    // One snapshot, so outcome, account and scopes agree even if `apply` runs meanwhile.
    const auto s = settings();
    auto scopeAsked = [&record](const char* scope) {
        return std::find(record.scopes.begin(), record.scopes.end(), scope) != record.scopes.end();
    };
    std::shared_ptr<ASAuthorizationCredential> credential;
    std::optional<ASAuthorizationError> error;
    if (s.outcome == AppleSignInOutcome::error) {
        error = s.error;
    } else if (s.outcome == AppleSignInOutcome::otherCredential) {
        auto password = std::make_shared<ASPasswordCredential>();
        password->user = s.account.user;
        credential = password;
    } else {
        bool firstTime;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Looked up and added under one lock, so two completions for the same user cannot both
            // be the first. Only approvals get here; an error or a password credential does not
            // use up the first time.
            firstTime = std::find(signedInBefore_.begin(), signedInBefore_.end(), s.account.user) ==
                        signedInBefore_.end();
            if (firstTime) signedInBefore_.push_back(s.account.user);
        }
        // By default the first approval gives true and the second false || !true = false; with
        // `detailsOnlyFirstTime` off, both give true.
        const bool details = firstTime || !s.detailsOnlyFirstTime;
        auto apple = std::make_shared<ASAuthorizationAppleIDCredential>();
        apple->user = s.account.user;
        apple->state = record.state;
        // An empty granted list is still a choice and authorises nothing; only an unset one falls
        // back to the requested scopes.
        apple->authorizedScopes = s.grantedScopes ? *s.grantedScopes : record.scopes;
        apple->authorizationCode =
            std::vector<std::uint8_t>(s.account.authorizationCode.begin(), s.account.authorizationCode.end());
        apple->identityToken =
            std::vector<std::uint8_t>(s.account.identityToken.begin(), s.account.identityToken.end());
        apple->realUserStatus = s.account.realUserStatus;
        if (details && scopeAsked(ASAuthorizationScopeEmail)) apple->email = s.account.email;
        if (details && scopeAsked(ASAuthorizationScopeFullName)) apple->fullName = s.account.fullName;
        credential = apple;
        // Stored before the delegate is told, so a state query made from its callback already
        // finds the user authorised.
        setCredentialState(s.account.user, ASAuthorizationAppleIDProviderCredentialState::authorized);
    }
    // The controller stays alive until its delegate has heard the outcome.
    dispatch([controller, credential, error] {
        // Locked at delivery, so a delegate replaced while the task was waiting hears the outcome
        // in place of the old one.
        auto delegate = controller->delegate_.lock();
        if (!delegate) return;
        if (error) delegate->authorizationControllerDidCompleteWithError(*controller, *error);
        else delegate->authorizationControllerDidCompleteWithAuthorization(*controller, credential);
    });
}

}  // namespace platform
