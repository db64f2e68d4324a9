/*
 * Runs Sign in with Apple for page calls and keeps the resulting credential. login, getUserInfo
 * and logout each open a ticket in callbackId_, and later steps answer through that ticket, so a
 * replaced call stays silent. login first asks the system about the saved user and starts a
 * sign-in when that user is not authorised. The delegate calls copy what they need, move to the
 * main queue and go through finishSignIn, after which signedIn updates and saves the fields or
 * answerError reports the failure.
 */
#include "plugins/commerce/login/PGAppleOauth.hpp"

#include <cstdint>

#include "host/PGPluginParamHelper.hpp"
#include "platform/MainLoop.hpp"
#include "platform/Utf8.hpp"
#include "platform/UIApplication.hpp"
#include "platform/Views.hpp"

namespace {
namespace appleoauth_detail {

// Keys of a stored or answered name, in the order the parts are read.
constexpr const char* kNamePrefix = "namePrefix";
constexpr const char* kGiveName = "giveName";  // stored by earlier releases; kept beside "givenName"
constexpr const char* kGivenName = "givenName";
constexpr const char* kMiddleName = "middleName";
constexpr const char* kFamilyName = "familyName";
constexpr const char* kNameSuffix = "nameSuffix";
constexpr const char* kNickname = "nickname";

// Error answers of a sign-in the system did not complete with an Apple ID.
constexpr int kInvalidResponseCode = 1002;
constexpr const char* kInvalidResponseText = "InvalidResponse";
constexpr const char* kSystemErrorPrefix = "Oauth_apple：";

// Holds only the parts the system gave. A given name "Ann" is written twice, under "giveName" and
// "givenName".
nlohmann::json nameDictionary(const platform::PersonNameComponents& name) {
    auto dict = nlohmann::json::object();
    if (name.namePrefix) dict[kNamePrefix] = *name.namePrefix;
    if (name.givenName) {
        dict[kGiveName] = *name.givenName;
        dict[kGivenName] = *name.givenName;
    }
    if (name.middleName) dict[kMiddleName] = *name.middleName;
    if (name.familyName) dict[kFamilyName] = *name.familyName;
    if (name.nameSuffix) dict[kNameSuffix] = *name.nameSuffix;
    if (name.nickname) dict[kNickname] = *name.nickname;
    return dict;
}

// A stored name: its text parts only.
std::optional<nlohmann::json> storedName(const nlohmann::json& value) {
    // Nothing means no name at all; an object without usable parts gives an empty dictionary
    // instead.
    if (!value.is_object()) return std::nullopt;
    auto dict = nlohmann::json::object();
    for (const char* key : {kNamePrefix, kGiveName, kGivenName, kMiddleName, kFamilyName, kNameSuffix, kNickname}) {
        auto it = value.find(key);
        // {"givenName": "Ann", "nickname": 5} keeps "givenName" and drops the number.
        if (it != value.end() && it->is_string()) dict[key] = *it;
    }
    return dict;
}

// The data as text; nothing when it is not UTF-8 (it could not be answered or kept).
std::optional<std::string> utf8Text(const std::optional<std::vector<std::uint8_t>>& data) {
    if (!data) return std::nullopt;
    std::string text(data->begin(), data->end());
    if (!platform::isValidUTF8(text)) return std::nullopt;
    return text;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        // The separator goes in only once there is text before it: {"a", "b"} gives "a,b", and an
        // empty list gives "".
        if (!out.empty()) out += ",";
        out += p;
    }
    return out;
}

}  // namespace appleoauth_detail
}  // namespace

void PGAppleOauth::initalize() {
    PGOauth::initalize();
    setIdentify(std::string("apple"));
    setNote(std::string("Apple"));
    setNativeClient(true);
    decodeOauthInfo();
}

// Assigns every saved field, so a key absent from the dictionary empties its field rather than
// keeping the old value.
void PGAppleOauth::takeSavedDict(const nlohmann::json& dict) {
    using PGPluginParamHelper::getStringFromDict;
    state_ = getStringFromDict(dict, "state");
    user_ = getStringFromDict(dict, "user");
    email_ = getStringFromDict(dict, "email");
    authorizationCode_ = getStringFromDict(dict, "authorizationCode");
    identityToken_ = getStringFromDict(dict, "identityToken");
    scope_ = getStringFromDict(dict, "scope");
    auto name = dict.find("fullName");
    fullName_ = name != dict.end() ? appleoauth_detail::storedName(*name) : std::nullopt;
    auto status = dict.find("realUserStatus");
    realUserStatus_ = status != dict.end() && status->is_number_integer() ? status->get<std::int64_t>() : 1;
}

// Has a value on every path, which getOauthInfo relies on when it dereferences the result. Empty
// fields are left out, not written as null.
std::optional<nlohmann::json> PGAppleOauth::getSaveDict() const {
    auto dict = nlohmann::json::object();
    if (state_) dict["state"] = *state_;
    if (user_) dict["user"] = *user_;
    if (email_) dict["email"] = *email_;
    if (authorizationCode_) dict["authorizationCode"] = *authorizationCode_;
    if (identityToken_) dict["identityToken"] = *identityToken_;
    dict["realUserStatus"] = realUserStatus_;
    if (fullName_) dict["fullName"] = *fullName_;
    if (scope_) dict["scope"] = *scope_;
    return dict;
}

// The user id goes out as "openid" in both parts, and the identity token takes the place of
// "access_token".
nlohmann::json PGAppleOauth::getOauthInfo() const {
    auto authResult = nlohmann::json::object();
    if (user_) authResult["openid"] = *user_;
    if (identityToken_) authResult["access_token"] = *identityToken_;
    if (scope_) authResult["scope"] = *scope_;
    auto userInfo = nlohmann::json::object();
    if (user_) userInfo["openid"] = *user_;
    if (email_) userInfo["email"] = *email_;
    if (fullName_) {
        // A name without a nickname leaves the key out; no other name part is put in its place.
        auto nick = fullName_->find(appleoauth_detail::kNickname);
        if (nick != fullName_->end()) userInfo["nickname"] = *nick;
    }
    return nlohmann::json{{"authResult", std::move(authResult)},
                          {"userInfo", std::move(userInfo)},
                          {"appleInfo", *getSaveDict()}};
}

// Leaves callbackId_ alone, so that logout can still answer its own ticket afterwards.
void PGAppleOauth::clear() {
    state_.reset();
    user_.reset();
    email_.reset();
    authorizationCode_.reset();
    identityToken_.reset();
    scope_.reset();
    fullName_.reset();
    // The emptied state is marked as needing a save before saveOauthInfo runs, the same order as
    // in signedIn.
    setNeedToSaveFile(true);
    saveOauthInfo();
}

// take empties the slot before the page is called, so the same ticket cannot answer twice. A stale
// ticket or a call without a callback id sends nothing.
void PGAppleOauth::answerSuccess(std::uint64_t ticket) {
    if (auto id = callbackId_.take(ticket))
        toCallback(*id, SLVPluginResult::resultWithStatus(PGCommandStatusOK, getOauthInfo()));
}

// Shares the slot with answerSuccess: once either has answered a ticket, the other finds no id for
// it.
void PGAppleOauth::answerError(std::uint64_t ticket, int code, const std::string& message) {
    if (auto id = callbackId_.take(ticket)) toErrorCallback(*id, code, message);
}

void PGAppleOauth::isAuthorizationValid(std::function<void(bool)> done) {
    // Here `done` runs before this method returns, so callers must have their state ready
    // beforehand.
    if (!user_) return done(false);
    std::weak_ptr<PGAppleOauth> weak = weakSelf<PGAppleOauth>();
    platform::ASAuthorizationAppleIDProvider().getCredentialStateForUserID(
        *user_, [weak, done = std::move(done)](platform::ASAuthorizationAppleIDProviderCredentialState state) {
            platform::runOnMain([weak, done, state] {
                // When the service is gone, `done` is dropped without being called.
                if (!weak.lock()) return;
                // Every state other than authorized counts as false.
                done(state == platform::ASAuthorizationAppleIDProviderCredentialState::authorized);
            });
        });
}

void PGAppleOauth::login(const std::string& callbackId, const std::optional<nlohmann::json>& params) {
    QV_ASSERT_MAIN_THREAD();
    // Opening the ticket first makes an earlier call stale before this one's check starts. With
    // ticket 4 pending, begin answers it with -1 and returns 5.
    const auto ticket = callbackId_.begin(*this, callbackId);
    std::vector<std::string> scopes{platform::ASAuthorizationScopeFullName};
    if (params && PGPluginParamHelper::getStringFromDict(*params, "scope") == std::optional<std::string>("email"))
        scopes.push_back(platform::ASAuthorizationScopeEmail);
    std::weak_ptr<PGAppleOauth> weak = weakSelf<PGAppleOauth>();
    // The callback compares tickets rather than looking for a waiting id, so a login with an empty
    // callback id still runs its sign-in.
    isAuthorizationValid([weak, ticket, scopes](bool valid) {
        auto self = weak.lock();
        // A call replaced or answered meanwhile starts nothing.
        if (!self || !self->callbackId_.isCurrent(ticket)) return;
        if (valid) return self->answerSuccess(ticket);
        // Set before the sign-in starts, because finishSignIn returns this ticket to the
        // completion it accepts.
        self->signInTicket_ = ticket;
        self->signInWithAppleWithScopes(scopes);
    });
}

// Reports the saved login only; unlike login, it never opens a system sign-in.
void PGAppleOauth::getUserInfo(const std::string& callbackId) {
    QV_ASSERT_MAIN_THREAD();
    const auto ticket = callbackId_.begin(*this, callbackId);
    std::weak_ptr<PGAppleOauth> weak = weakSelf<PGAppleOauth>();
    isAuthorizationValid([weak, ticket](bool valid) {
        auto self = weak.lock();
        if (!self) return;
        // No ticket check is needed first: both answers take the id by ticket, and a replaced
        // call's ticket finds nothing.
        if (valid) self->answerSuccess(ticket);
        else self->answerError(ticket, static_cast<int>(PGOauthError::NotLoggedIn),
                               self->errorMsgWithCode(static_cast<int>(PGOauthError::NotLoggedIn)));
    });
}

void PGAppleOauth::logout(const std::string& callbackId) {
    QV_ASSERT_MAIN_THREAD();
    // The new ticket also makes a running login stale, so its late result fails the check in
    // signedIn and cannot bring back the user cleared below.
    const auto ticket = callbackId_.begin(*this, callbackId);
    clear();
    answerSuccess(ticket);
}

void PGAppleOauth::signInWithAppleWithScopes(const std::vector<std::string>& scopes) {
    platform::ASAuthorizationAppleIDProvider provider;
    auto request = provider.createRequest();
    request->requestedScopes = scopes;
    auto controller = std::make_shared<platform::ASAuthorizationController>(
        std::vector<std::shared_ptr<platform::ASAuthorizationAppleIDRequest>>{request});
    // The service owns the controller and passes itself on as weak pointers, so the two do not
    // keep each other alive.
    auto self = std::static_pointer_cast<PGAppleOauth>(shared_from_this());
    controller->setDelegate(std::weak_ptr<platform::ASAuthorizationControllerDelegate>(self));
    controller->setPresentationContextProvider(
        std::weak_ptr<platform::ASAuthorizationControllerPresentationContextProviding>(self));
    // Stored before the request starts, since a completion counts only when its controller is this
    // one. A controller from an earlier sign-in is replaced here, and its answers are refused from
    // then on.
    signInController_ = controller;
    controller->performRequests();
}

std::optional<std::uint64_t> PGAppleOauth::finishSignIn(
    const std::shared_ptr<platform::ASAuthorizationController>& controller) {
    // The null test matters: with no sign-in running, signInController_ is null too and would
    // equal a controller that has already gone.
    if (!controller || signInController_ != controller) return std::nullopt;
    // Emptying the slot makes a second completion from the same controller come back with nothing.
    signInController_.reset();
    return signInTicket_;
}

std::shared_ptr<platform::UIWindow> PGAppleOauth::presentationAnchorForAuthorizationController(
    platform::ASAuthorizationController&) {
    // Without an application delegate there is no window to offer, and the result is null.
    auto delegate = platform::UIApplication::shared().delegate();
    return delegate ? delegate->window() : nullptr;
}

void PGAppleOauth::authorizationControllerDidCompleteWithAuthorization(
    platform::ASAuthorizationController& controller,
    const std::shared_ptr<platform::ASAuthorizationCredential>& credential) {
    std::weak_ptr<PGAppleOauth> weak = weakSelf<PGAppleOauth>();
    // Identifies the sign-in without keeping it alive. If a newer one has released it by the time
    // the task runs, lock gives null and finishSignIn refuses it.
    std::weak_ptr<platform::ASAuthorizationController> which = controller.weak_from_this();
    // A null credential and one of another type both give null here and share the same error
    // answer.
    auto apple = std::dynamic_pointer_cast<platform::ASAuthorizationAppleIDCredential>(credential);
    if (!apple) {
        platform::runOnMain([weak, which] {
            auto self = weak.lock();
            if (!self) return;
            if (auto ticket = self->finishSignIn(which.lock()))
                self->answerError(*ticket, appleoauth_detail::kInvalidResponseCode,
                                  appleoauth_detail::kInvalidResponseText);
        });
        return;
    }
    // Everything needed is copied now, so the queued task works on its own values and not on the
    // system's credential object.
    SignedIn in;
    in.state = apple->state;
    in.user = apple->user;
    in.email = apple->email;
    // Bytes that are not UTF-8 leave the field empty; the sign-in itself still goes on.
    in.authorizationCode = appleoauth_detail::utf8Text(apple->authorizationCode);
    in.identityToken = appleoauth_detail::utf8Text(apple->identityToken);
    in.realUserStatus = apple->realUserStatus;
    if (apple->fullName) in.fullName = appleoauth_detail::nameDictionary(*apple->fullName);
    in.scopes = apple->authorizedScopes;
    platform::runOnMain([weak, which, in = std::move(in)] {
        auto self = weak.lock();
        if (!self) return;
        if (auto ticket = self->finishSignIn(which.lock())) self->signedIn(*ticket, in);
    });
}

void PGAppleOauth::signedIn(std::uint64_t ticket, const SignedIn& in) {
    // A sign-in whose page call was replaced (a logout since, another login)
    // changes nothing.
    if (!callbackId_.isCurrent(ticket)) return;
    // The system gives the e-mail and name only at a user's first sign-in:
    // a later one of the same user keeps what was saved, while another
    // user's sign-in never inherits them.
    const bool sameUser = user_.has_value() && user_ == in.user;
    state_ = in.state;
    // user_ may be overwritten only after sameUser has been worked out from its old value.
    user_ = in.user;
    // With user "A" saved, a sign-in of "A" without an e-mail skips this and keeps the old one; a
    // sign-in of "B" without an e-mail empties the field. The name below follows the same rule.
    if (in.email || !sameUser) email_ = in.email;
    // The code and token belong to this one sign-in, so they are replaced even when the new ones
    // are missing.
    authorizationCode_ = in.authorizationCode;
    identityToken_ = in.identityToken;
    realUserStatus_ = in.realUserStatus;
    if (in.fullName || !sameUser) fullName_ = in.fullName;
    if (!in.scopes.empty()) scope_ = appleoauth_detail::joined(in.scopes);
    setNeedToSaveFile(true);
    // Written before the page hears of it, so an answered login survives a kill.
    saveOauthInfo();
    // A login without a callback id gets no answer, yet its fields are saved by now.
    answerSuccess(ticket);
}

void PGAppleOauth::authorizationControllerDidCompleteWithError(platform::ASAuthorizationController& controller,
                                                               const platform::ASAuthorizationError& error) {
    std::weak_ptr<PGAppleOauth> weak = weakSelf<PGAppleOauth>();
    std::weak_ptr<platform::ASAuthorizationController> which = controller.weak_from_this();
    // Code and text are copied out because the task may run after the referenced error is gone.
    const auto code = static_cast<int>(error.code);
    const std::string message = appleoauth_detail::kSystemErrorPrefix + error.description;
    platform::runOnMain([weak, which, code, message] {
        auto self = weak.lock();
        if (!self) return;
        // A failed sign-in only answers the page; the saved fields stay as they were.
        if (auto ticket = self->finishSignIn(which.lock())) self->answerError(*ticket, code, message);
    });
}

void PGAppleOauth::registerClass() {
    // The factory uses make_shared because signInWithAppleWithScopes calls shared_from_this, which
    // needs a shared owner.
    host::registerPluginClass(
        "PGAppleOauth", "PGOauth", [] { return platform::Id(std::make_shared<PGAppleOauth>()); },
        PGMethodTable<PGAppleOauth>().release());
}
