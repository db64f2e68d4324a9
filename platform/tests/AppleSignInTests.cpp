// The simulated system sign-in: what an approval carries the first and later
// times, where completions run, weakly held delegates, held sign-ins, and the
// device's credential states kept in the sandbox.
#include <atomic>
#include <fstream>

#include "platform/AppleSignIn.hpp"
#include "platform/MainLoop.hpp"
#include "platform/Sandbox.hpp"
#include "platform/Views.hpp"
#include "platform/tests/support/TestEnvironment.hpp"

namespace apple_sign_in_tests {

namespace {

using namespace platform;

// Serves as both the delegate and the provider of the window for the sign-in. Callbacks may arrive
// on a background thread, so the tests read the results after draining the main loop.
class SignInRecorder : public ASAuthorizationControllerDelegate,
                 public ASAuthorizationControllerPresentationContextProviding {
public:
    void authorizationControllerDidCompleteWithAuthorization(
        ASAuthorizationController&, const std::shared_ptr<ASAuthorizationCredential>& c) override {
        // Combined with the old value, so a single callback off the main thread leaves the flag
        // false for the rest of the test.
        onMain = onMain && isMainThread();
        credentials.push_back(c);
    }
    void authorizationControllerDidCompleteWithError(ASAuthorizationController&,
                                                     const ASAuthorizationError& e) override {
        onMain = onMain && isMainThread();
        errors.push_back(e);
    }
    std::shared_ptr<UIWindow> presentationAnchorForAuthorizationController(ASAuthorizationController&) override {
        return window;
    }
    // Compared by pointer with the anchor in the sign-in records, which shows that the system
    // asked this provider for its window.
    std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>(CGRectMake(0, 0, 10, 10));
    std::vector<std::shared_ptr<ASAuthorizationCredential>> credentials;
    std::vector<ASAuthorizationError> errors;
    std::atomic<bool> onMain{true};
};

// AppleSignIn is one shared object, so its settings, records and held sign-ins are reset before
// and after a test. Credential states outlive that reset, as the last test shows.
class AppleSignInTest : public qvtest::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        AppleSignIn::shared().reset();
        // The controller holds its delegate weakly, so this member is what keeps the recorder
        // alive until the answer arrives.
        recorder = std::make_shared<SignInRecorder>();
    }
    void TearDown() override {
        AppleSignIn::shared().reset();
        PlatformTest::TearDown();
    }
    // Starts a sign-in and returns before it is answered; callers drain the main loop to get the
    // result. The local controller pointer is gone by then, so a pending sign-in must not depend
    // on the caller keeping it.
    void signIn(std::vector<std::string> scopes, std::optional<std::string> state = std::nullopt) {
        auto request = ASAuthorizationAppleIDProvider().createRequest();
        request->requestedScopes = std::move(scopes);
        request->state = std::move(state);
        auto controller = std::make_shared<ASAuthorizationController>(
            std::vector<std::shared_ptr<ASAuthorizationAppleIDRequest>>{request});
        controller->setDelegate(recorder);
        controller->setPresentationContextProvider(recorder);
        controller->performRequests();
    }
    // Null when nothing has arrived yet or when the latest credential is of another kind, such as
    // a password credential.
    std::shared_ptr<ASAuthorizationAppleIDCredential> lastApple() const {
        return recorder->credentials.empty()
                   ? nullptr
                   : std::dynamic_pointer_cast<ASAuthorizationAppleIDCredential>(recorder->credentials.back());
    }
    std::shared_ptr<SignInRecorder> recorder;
};

TEST_F(AppleSignInTest, NameAndEmailComeOnlyWithTheFirstApprovalAndOnlyWhenAsked) {
    signIn({ASAuthorizationScopeFullName}, "s1");
    MainLoop::shared().runUntilIdle();
    auto first = lastApple();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->state, "s1");
    EXPECT_EQ(first->authorizedScopes, std::vector<std::string>{"full_name"});
    ASSERT_TRUE(first->fullName);
    EXPECT_EQ(first->fullName->givenName, "Jane");
    // The email was not among the requested scopes, so it is absent even from the first approval.
    EXPECT_FALSE(first->email);
    // The token arrives as bytes; it is turned into a string to compare it with that of the
    // default account in the settings.
    EXPECT_EQ(std::string(first->identityToken->begin(), first->identityToken->end()),
              AppleSignInSettings{}.account.identityToken);
    EXPECT_EQ(AppleSignIn::shared().credentialState(first->user), ASAuthorizationAppleIDProviderCredentialState::authorized);

    // Both scopes are asked for now, yet neither value comes. The email was never delivered
    // before, so what counts is that the user has approved once, not which values were handed out.
    signIn({ASAuthorizationScopeFullName, ASAuthorizationScopeEmail});
    MainLoop::shared().runUntilIdle();
    auto later = lastApple();
    ASSERT_TRUE(later);
    EXPECT_FALSE(later->fullName);
    EXPECT_FALSE(later->email);
    // This request carried no state, and "s1" from the first one must not leak into it.
    EXPECT_FALSE(later->state);

    auto records = AppleSignIn::shared().records();
    ASSERT_EQ(records.size(), 2u);
    // The record keeps what was asked for, although the credential carried neither value.
    EXPECT_EQ(records[1].scopes, (std::vector<std::string>{"full_name", "email"}));
    EXPECT_EQ(records[1].anchor, recorder->window);
    EXPECT_TRUE(recorder->onMain);
}

TEST_F(AppleSignInTest, OutcomesThreadsHeldSignInsAndGoneDelegates) {
    // A copy of the settings: changes to it take effect only through apply(), so the fields set
    // here carry over into the later steps of the test.
    auto s = AppleSignIn::shared().settings();
    s.outcome = AppleSignInOutcome::error;
    s.error = {1004, "failed"};
    s.thread = AppleSignInThread::background;
    AppleSignIn::shared().apply(s);
    signIn({});
    MainLoop::shared().runUntilIdle();
    ASSERT_EQ(recorder->errors.size(), 1u);
    EXPECT_EQ(recorder->errors[0].code, 1004);
    // The flag stays false from here on, so later steps do not check the thread again.
    EXPECT_FALSE(recorder->onMain);

    s.outcome = AppleSignInOutcome::otherCredential;
    s.thread = AppleSignInThread::main;
    s.hold = true;
    AppleSignIn::shared().apply(s);
    signIn({});
    MainLoop::shared().runUntilIdle();
    EXPECT_TRUE(recorder->credentials.empty());
    // Draining the loop does not release a held sign-in; it waits for finishHeld() or
    // cancelHeld().
    EXPECT_EQ(AppleSignIn::shared().heldCount(), 1u);
    AppleSignIn::shared().finishHeld();
    MainLoop::shared().runUntilIdle();
    ASSERT_EQ(recorder->credentials.size(), 1u);
    // finishHeld() answers by the current settings, here with a credential of the other kind.
    EXPECT_TRUE(std::dynamic_pointer_cast<ASPasswordCredential>(recorder->credentials[0]));

    // The user closes held sheets: each fails with the cancel error, whatever
    // the settings say, once.
    signIn({});
    signIn({});
    // Two sign-ins are held at this point, as hold is still set. The first call fails both; the
    // second call and finishHeld() then find nothing left. With the earlier 1004 that makes three
    // errors, and the credential count stays at one.
    AppleSignIn::shared().cancelHeld();
    AppleSignIn::shared().cancelHeld();
    AppleSignIn::shared().finishHeld();
    MainLoop::shared().runUntilIdle();
    EXPECT_EQ(recorder->credentials.size(), 1u);
    ASSERT_EQ(recorder->errors.size(), 3u);
    EXPECT_EQ(recorder->errors[1].code, 1001);
    EXPECT_EQ(recorder->errors[2].code, 1001);
    EXPECT_EQ(AppleSignIn::shared().heldCount(), 0u);

    // A delegate gone before the system answers is not called.
    signIn({});
    std::weak_ptr<SignInRecorder> gone = recorder;
    // Gives up the last strong pointer while the sign-in is still held, so its answer finds no
    // delegate.
    recorder.reset();
    AppleSignIn::shared().finishHeld();
    MainLoop::shared().runUntilIdle();
    EXPECT_TRUE(gone.expired());
}

TEST_F(AppleSignInTest, CredentialStatesAreTheDevicesAndOutlastAReset) {
    auto& system = AppleSignIn::shared();
    EXPECT_EQ(system.credentialState("u1"), ASAuthorizationAppleIDProviderCredentialState::notFound);
    system.setCredentialState("u1", ASAuthorizationAppleIDProviderCredentialState::transferred);
    system.setCredentialState("u2", ASAuthorizationAppleIDProviderCredentialState::revoked);
    // Both states were set before this reset and must be read back after it.
    system.reset();
    EXPECT_EQ(system.credentialState("u1"), ASAuthorizationAppleIDProviderCredentialState::transferred);
    EXPECT_EQ(system.credentialState("u2"), ASAuthorizationAppleIDProviderCredentialState::revoked);

    std::optional<ASAuthorizationAppleIDProviderCredentialState> heard;
    ASAuthorizationAppleIDProvider().getCredentialStateForUserID("u2", [&](auto state) { heard = state; });
    EXPECT_FALSE(heard);  // answers later, on the main queue
    MainLoop::shared().runUntilIdle();
    EXPECT_EQ(heard, ASAuthorizationAppleIDProviderCredentialState::revoked);
    // Only the query made through the provider is listed; the direct credentialState() calls above
    // leave no entry.
    EXPECT_EQ(system.stateQueries(), std::vector<std::string>{"u2"});

    // A damaged store knows nobody.
    std::ofstream(Sandbox::shared().privateStore() / "appleid-credential-states.json", std::ios::trunc) << "[1,";
    // The file was changed behind the system's back, so this also shows that states are read from
    // the store and not from a copy in memory.
    EXPECT_EQ(system.credentialState("u1"), ASAuthorizationAppleIDProviderCredentialState::notFound);
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next read.
    std::ofstream(Sandbox::shared().privateStore() / "appleid-credential-states.json", std::ios::trunc)
        << R"({"u1": 9, "u2": "revoked"})";
    // Neither the number 9 nor a state given as text is accepted, though the JSON itself is well
    // formed.
    EXPECT_EQ(system.credentialState("u1"), ASAuthorizationAppleIDProviderCredentialState::notFound);
    EXPECT_EQ(system.credentialState("u2"), ASAuthorizationAppleIDProviderCredentialState::notFound);

    // A value nested two million deep is neither copied nor written out: the
    // store reads as empty and the next state replaces it.
    {
        // The block closes the stream, and so writes out its buffer, before the store is read.
        std::ofstream deep(Sandbox::shared().privateStore() / "appleid-credential-states.json", std::ios::trunc);
        deep << R"({"u1": 1, "x": )" << std::string(2'000'000, '[') << std::string(2'000'000, ']') << "}";
    }
    // The entry for u1 looks valid by itself, but the store is dropped as a whole because of the
    // value beside it.
    EXPECT_EQ(system.credentialState("u1"), ASAuthorizationAppleIDProviderCredentialState::notFound);
    system.setCredentialState("u2", ASAuthorizationAppleIDProviderCredentialState::authorized);
    EXPECT_EQ(system.credentialState("u2"), ASAuthorizationAppleIDProviderCredentialState::authorized);
}

}  // namespace

}  // namespace apple_sign_in_tests
