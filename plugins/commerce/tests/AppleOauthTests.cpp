// Sign in with Apple from pages: the system sign-in and its answer, the
// saved login reused while the system still authorises it, what later
// sign-ins keep, errors, logout, the state file across a restart, and
// completions that come on another thread or after the service is gone.
#include "LoginFixture.hpp"
#include "platform/FileUtil.hpp"

namespace apple_oauth_tests {

using nlohmann::json;
using platform::AppleSignIn;
using platform::AppleSignInSettings;
using CredentialState = platform::ASAuthorizationAppleIDProviderCredentialState;

namespace {

// The user the simulated system signs in unless a test changes the account. Saved files and
// credential states in the tests refer to the same id.
constexpr const char* kAppleUser = "000123.5f2a7c0e9b4d4e1f8a6b3c2d1e0f9a8b.0420";

// Records on which thread the state is taken for writing.
class ThreadNotingApple : public PGAppleOauth {
public:
    // Saving goes through this method, so noting the thread here covers each write. It is const in
    // the base class, which is why the two fields are mutable.
    std::optional<json> getSaveDict() const override {
        // Once set the flag stays set, so a single save on another thread is not hidden by later
        // ones on the main thread.
        savedOffMain = savedOffMain || !platform::isMainThread();
        ++saves;
        return PGAppleOauth::getSaveDict();
    }
    mutable bool savedOffMain = false;
    // Lets a test check that a save took place at all. Without it, `savedOffMain` being false
    // could just mean that nothing was written.
    mutable int saves = 0;
};

// Tests either go through `manager`, as a page would, or make a service of their own with
// makeService() when they need to destroy it or look inside. Both use the state file apple_oauth
// under `dataPath`, so a login saved by one service is found by the next one made.
class AppleOauthTest : public qvtest::LoginTest {
protected:
    void SetUp() override {
        LoginTest::SetUp();
        manager = makeManager(json{{"apple", "PGAppleOauth"}});
        // The answer to this call is cleared right away, so that a test starts with an empty list
        // and can count its own answers.
        call(*manager, "getServices", {"cbS"});
        clearAnswers();
    }
    std::shared_ptr<PGAppleOauth> apple() const {
        return std::dynamic_pointer_cast<PGAppleOauth>(manager->getOauthObjectByType(std::string("apple")));
    }
    static void setSystem(const std::function<void(AppleSignInSettings&)>& change) {
        // Changes a copy of the current settings and applies it whole, so settings made by earlier
        // calls in the same test stay in force.
        auto s = AppleSignIn::shared().settings();
        change(s);
        AppleSignIn::shared().apply(s);
    }
    // One page call through the manager and its one answer.
    SLVCallbackRecord page(const std::string& method, json args) {
        // Dropping older answers first is what makes "exactly one" a check on this call alone.
        clearAnswers();
        call(*manager, method, std::move(args));
        EXPECT_EQ(answers().size(), 1u) << method;
        // If no answer came, the check above has already failed. The empty record lets the test go
        // on without reading past the end of the list.
        return answers().empty() ? SLVCallbackRecord{} : answers().back();
    }
    // Null covers both a missing file and one that cannot be opened with the key, so comparing
    // with an expected object fails in either case.
    json savedFile() const {
        auto bytes = platform::readFile(dataPath / "apple_oauth");
        if (!bytes) return nullptr;
        auto dict = PGOauth::openState(*bytes, "quillmorna");
        return dict ? *dict : json(nullptr);
    }
    std::shared_ptr<PGOauthManager> manager;
};

TEST_F(AppleOauthTest, FirstSignInAnswersTheCredentialAndWritesItBeforeAnyBackground) {
    auto a = page("login", {"apple", "cb1", {{"scope", "email"}}});
    EXPECT_EQ(a.callbackId, "cb1");
    EXPECT_EQ(a.status, 1);
    // The given name appears under two keys, "giveName" and "givenName", with the same value.
    // Pages may read either, so both have to stay.
    const json appleInfo = {
        {"user", kAppleUser},
        {"email", "jane.doe@example.com"},
        {"authorizationCode", "c1a2b3.0.demo"},
        {"identityToken", "eyJraWQiOiJkZW1vIn0.eyJzdWIiOiJkZW1vIn0.c2ln"},
        {"realUserStatus", 2},
        {"fullName", {{"giveName", "Jane"}, {"givenName", "Jane"}, {"familyName", "Doe"}}},
        {"scope", "full_name,email"}};
    // The same credential is given three times: the user id as "openid" in two places, the
    // identity token as "access_token", and everything together in "appleInfo".
    EXPECT_EQ(a.payload, json({{"authResult",
                                {{"openid", kAppleUser},
                                 {"access_token", "eyJraWQiOiJkZW1vIn0.eyJzdWIiOiJkZW1vIn0.c2ln"},
                                 {"scope", "full_name,email"}}},
                               {"userInfo", {{"openid", kAppleUser}, {"email", "jane.doe@example.com"}}},
                               {"appleInfo", appleInfo}}));
    auto records = AppleSignIn::shared().records();
    ASSERT_EQ(records.size(), 1u);
    // The name is asked for although the page named only the e-mail.
    EXPECT_EQ(records[0].scopes, (std::vector<std::string>{"full_name", "email"}));
    EXPECT_EQ(records[0].anchor, windowDelegate->window());
    // The file is read right after the answer, with no move to the background in between, so the
    // login must have been written by then.
    EXPECT_EQ(savedFile(), appleInfo);

    // A restart reads the login back; the system still authorises the user,
    // so the next login answers at once, name included, with no sign-in.
    manager.reset();
    SLVCore::Instance().setIsOauth_Pay_Share(false);
    // The new manager has nothing from the old one but the state file, so what it answers below
    // was read from there.
    manager = makeManager(json{{"apple", "PGAppleOauth"}});
    call(*manager, "getServices", {"cbS2"});
    auto again = page("login", {"apple", "cb2"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.payload["appleInfo"], appleInfo);
    EXPECT_EQ(AppleSignIn::shared().records().size(), 1u);
    // One question in total, asked by the login after the restart. The first login had no saved
    // user to ask about.
    EXPECT_EQ(AppleSignIn::shared().stateQueries(), std::vector<std::string>{kAppleUser});
    EXPECT_EQ(page("getUserInfo", {"apple", "cb3"}).payload, again.payload);
}

// The scope must be the exact text "email". Other case, a trailing space, a number, a missing key
// or parameters that are no object all leave the name as the sole scope, and the login still
// succeeds.
TEST_F(AppleOauthTest, OnlyTheExactEmailScopeAsksForTheEmail) {
    const std::pair<json, std::vector<std::string>> cases[] = {
        {json{{"scope", "email"}}, {"full_name", "email"}},
        {json{{"scope", "EMAIL"}}, {"full_name"}},
        {json{{"scope", "email "}}, {"full_name"}},
        {json{{"scope", 1}}, {"full_name"}},
        {json::object(), {"full_name"}},
        {json("email"), {"full_name"}},
    };
    for (const auto& [params, scopes] : cases) {
        SCOPED_TRACE(params.dump());
        // Each round leaves a saved login behind. Revoking it makes the next login run a real
        // sign-in, which is where the scopes can be seen.
        AppleSignIn::shared().setCredentialState(kAppleUser, CredentialState::revoked);
        const auto before = AppleSignIn::shared().records().size();
        EXPECT_EQ(page("login", {"apple", "cb", params}).status, 1);
        auto records = AppleSignIn::shared().records();
        ASSERT_EQ(records.size(), before + 1);
        EXPECT_EQ(records.back().scopes, scopes);
    }
}

// A saved user id is not enough to count as logged in: the system is asked about it first, and
// every state but `authorized` is treated as logged out.
TEST_F(AppleOauthTest, SavedLoginCountsOnlyWhileTheSystemAuthorisesIt) {
    page("login", {"apple", "cb0", {{"scope", "email"}}});
    // `authorized` comes first, while the e-mail from the sign-in above is what is being read
    // back. The later states each end with a new sign-in, so the next round again has a saved user
    // to check.
    const std::pair<CredentialState, bool> states[] = {
        {CredentialState::authorized, true},
        {CredentialState::revoked, false},
        {CredentialState::notFound, false},
        {CredentialState::transferred, false},
    };
    for (const auto& [state, valid] : states) {
        SCOPED_TRACE(static_cast<int>(state));
        AppleSignIn::shared().setCredentialState(kAppleUser, state);
        auto info = page("getUserInfo", {"apple", "cbU"});
        if (valid) {
            EXPECT_EQ(info.status, 1);
            EXPECT_EQ(info.payload["userInfo"]["email"], "jane.doe@example.com");
        } else {
            EXPECT_EQ(info.payload, json({{"code", -1001}, {"message", "Not logged in or logged out"}}));
        }
        const auto before = AppleSignIn::shared().records().size();
        EXPECT_EQ(page("login", {"apple", "cbL"}).status, 1);
        // A valid login is answered from the saved data, so the count stays the same. Otherwise
        // exactly one new sign-in is made, and the page gets status 1 in both cases.
        EXPECT_EQ(AppleSignIn::shared().records().size(), before + (valid ? 0 : 1));
    }
}

// The merge depends on whether the system brings a value and whether the user is the same. What is
// absent keeps the saved value, what is present replaces it, and a different user starts from
// nothing.
TEST_F(AppleOauthTest, LaterSignInsOfTheSameUserKeepWhatTheyDoNotBring) {
    page("login", {"apple", "cb0", {{"scope", "email"}}});
    // The system gives name and e-mail only the first time; this one also
    // grants no scopes.
    setSystem([](AppleSignInSettings& s) {
        // An empty list means that no scopes were granted, and the saved "full_name,email" is
        // kept. Further down reset() is used instead, after which the answer carries the scope
        // that was asked for.
        s.grantedScopes = std::vector<std::string>{};
        s.account.realUserStatus = 1;
    });
    // Needed before each further login of this test: while the saved user is authorised, login
    // answers from the saved data and the new settings would not be seen.
    AppleSignIn::shared().setCredentialState(kAppleUser, CredentialState::revoked);
    auto later = page("login", {"apple", "cb1", {{"scope", "email"}}});
    EXPECT_EQ(later.payload["appleInfo"]["email"], "jane.doe@example.com");
    EXPECT_EQ(later.payload["appleInfo"]["fullName"]["givenName"], "Jane");
    EXPECT_EQ(later.payload["appleInfo"]["scope"], "full_name,email");
    // This value comes with each sign-in, so the new 1 replaces the saved 2 while name and e-mail
    // stay.
    EXPECT_EQ(later.payload["appleInfo"]["realUserStatus"], 1);

    // A name that comes with no parts, and a new e-mail, replace the saved ones.
    setSystem([](AppleSignInSettings& s) {
        s.detailsOnlyFirstTime = false;
        s.grantedScopes.reset();
        // A name with no parts is still a name that was given, so it replaces "Jane" with an empty
        // object. A missing name would have left it alone.
        s.account.fullName = platform::PersonNameComponents{};
        s.account.email = "relay@privaterelay.example.com";
    });
    AppleSignIn::shared().setCredentialState(kAppleUser, CredentialState::revoked);
    auto third = page("login", {"apple", "cb2"});
    EXPECT_EQ(third.payload["appleInfo"]["fullName"], json::object());
    EXPECT_EQ(third.payload["appleInfo"]["email"], "jane.doe@example.com");  // e-mail not asked for
    EXPECT_EQ(third.payload["appleInfo"]["scope"], "full_name");
    EXPECT_EQ(savedFile(), third.payload["appleInfo"]);

    setSystem([](AppleSignInSettings& s) {
        // The parts are in the order prefix, given, middle, family, suffix, nickname, as the
        // expected object below shows.
        s.account.fullName = platform::PersonNameComponents{"Dr", "J", "Q", "Public", "Jr", "jq"};
    });
    AppleSignIn::shared().setCredentialState(kAppleUser, CredentialState::revoked);
    auto fourth = page("login", {"apple", "cb3", {{"scope", "email"}}});
    EXPECT_EQ(fourth.payload["appleInfo"]["fullName"],
              json({{"namePrefix", "Dr"}, {"giveName", "J"}, {"givenName", "J"}, {"middleName", "Q"},
                    {"familyName", "Public"}, {"nameSuffix", "Jr"}, {"nickname", "jq"}}));
    EXPECT_EQ(fourth.payload["userInfo"]["nickname"], "jq");
    // The new address is taken this time because the login asked for the e-mail. The login before
    // left it out and so kept the old address.
    EXPECT_EQ(fourth.payload["userInfo"]["email"], "relay@privaterelay.example.com");

    // Another user who shares neither inherits nothing of the user before.
    setSystem([](AppleSignInSettings& s) {
        s.account.user = "000456.0b1c2d3e4f5a6b7c8d9e0f1a2b3c4d5e.0007";
        s.account.email.reset();
        s.account.fullName.reset();
    });
    AppleSignIn::shared().setCredentialState(kAppleUser, CredentialState::revoked);
    auto other = page("login", {"apple", "cb4", {{"scope", "email"}}});
    EXPECT_EQ(other.payload["appleInfo"]["user"], "000456.0b1c2d3e4f5a6b7c8d9e0f1a2b3c4d5e.0007");
    // The keys are absent, not null or empty, so a page can test for them with a plain lookup.
    EXPECT_FALSE(other.payload["appleInfo"].contains("email"));
    EXPECT_FALSE(other.payload["appleInfo"].contains("fullName"));
    EXPECT_EQ(other.payload["userInfo"], json({{"openid", "000456.0b1c2d3e4f5a6b7c8d9e0f1a2b3c4d5e.0007"}}));
    EXPECT_EQ(savedFile(), other.payload["appleInfo"]);
}

// Neither failure may leave a user in memory or a file on disk, or the next start would find a
// login that was not completed.
TEST_F(AppleOauthTest, FailedSignInsAnswerTheirErrorAndKeepNothing) {
    struct Case {
        platform::AppleSignInOutcome outcome;
        json answer;
    };
    // The error text is set in both rounds but used only for the second outcome, where the
    // system's code 1001 is passed on and its message gets a prefix. The other outcome has its own
    // fixed code and text.
    const Case cases[] = {
        {platform::AppleSignInOutcome::otherCredential, {{"code", 1002}, {"message", "InvalidResponse"}}},
        {platform::AppleSignInOutcome::error, {{"code", 1001}, {"message", "Oauth_apple：The user canceled."}}},
    };
    for (const auto& c : cases) {
        setSystem([&](AppleSignInSettings& s) {
            s.outcome = c.outcome;
            s.error = {1001, "The user canceled."};
        });
        auto a = page("login", {"apple", "cbE"});
        EXPECT_EQ(a.status, 2);
        EXPECT_EQ(a.payload, c.answer);
        EXPECT_FALSE(apple()->user().has_value());
        EXPECT_FALSE(std::filesystem::exists(dataPath / "apple_oauth"));
    }
}

// Logging out takes effect in memory and on disk before the answer, so a restart straight
// afterwards does not bring the user back. The real user status is the one field that survives.
TEST_F(AppleOauthTest, LogoutForgetsAllButTheRealUserStatusAtOnce) {
    page("login", {"apple", "cb0", {{"scope", "email"}}});
    auto out = page("logout", {"apple", "cbO"});
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.payload, json({{"authResult", json::object()},
                                 {"userInfo", json::object()},
                                 {"appleInfo", {{"realUserStatus", 2}}}}));
    EXPECT_EQ(savedFile(), json({{"realUserStatus", 2}}));
    const auto queries = AppleSignIn::shared().stateQueries().size();
    EXPECT_EQ(page("getUserInfo", {"apple", "cbU"}).payload["code"], -1001);
    // The count is compared with the one taken after the logout, so the test holds however many
    // questions were asked earlier.
    EXPECT_EQ(AppleSignIn::shared().stateQueries().size(), queries);  // no user, no question
}

// Each field of the file is checked by itself when a service is made. One of the wrong type is
// treated as missing and does not make the load fail.
TEST_F(AppleOauthTest, SavedFieldsAreTypeCheckedAndAMissingRealUserStatusReadsOne) {
    // The text "2" is not converted and falls back to 1, while a real 0 is kept: the default is
    // for a missing number, not for a zero.
    const std::pair<json, std::int64_t> files[] = {
        {json{{"user", "u1"}}, 1},
        {json{{"user", "u1"}, {"realUserStatus", "2"}}, 1},
        {json{{"user", "u1"}, {"realUserStatus", 0}}, 0},
    };
    for (const auto& [dict, status] : files) {
        SCOPED_TRACE(dict.dump());
        ASSERT_TRUE(platform::writeFileAtomically(dataPath / "apple_oauth", *PGOauth::sealState(dict, "quillmorna")));
        // The file has to be written before this line, because the new service is what reads it.
        auto svc = makeService<PGAppleOauth>();
        EXPECT_EQ(svc->realUserStatus(), status);
        EXPECT_EQ(svc->user(), "u1");
    }
    ASSERT_TRUE(platform::writeFileAtomically(
        dataPath / "apple_oauth",
        *PGOauth::sealState(json{{"user", 5}, {"email", json::array()}, {"fullName", "Jane"},
                                 {"scope", {{"a", 1}}}},
                            "quillmorna")));
    // All four fields hold a value of the wrong type, so each one must come out empty.
    auto svc = makeService<PGAppleOauth>();
    EXPECT_FALSE(svc->user().has_value());
    EXPECT_FALSE(svc->email().has_value());
    EXPECT_FALSE(svc->fullName().has_value());
    EXPECT_FALSE(svc->scope().has_value());
}

// The simulated system completes on a background thread here. The service has to bring the result
// back to the main queue before it changes its state, writes the file or answers the page.
TEST_F(AppleOauthTest, CompletionsOnAnotherThreadAnswerAndWriteOnTheMainQueue) {
    setSystem([](AppleSignInSettings& s) { s.thread = platform::AppleSignInThread::background; });
    auto svc = makeService<ThreadNotingApple>();
    // Login is called on the service directly and not through a page call, so the two callback ids
    // are opened by hand.
    for (const char* cb : {"cb1", "cb2"}) SLVCore::Instance().openCallback("page", cb, "OAuth", "login");
    svc->login("cb1", json{{"scope", "email"}});
    platform::MainLoop::shared().runUntilIdle();
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_EQ(answers()[0].status, 1);
    // Checked together with the flag below: at least one save happened, and none of them was off
    // the main thread.
    EXPECT_GE(svc->saves, 1);
    EXPECT_FALSE(svc->savedOffMain);
    EXPECT_EQ(svc->user(), kAppleUser);

    // The credential check comes back on the background thread too.
    svc->login("cb2", std::nullopt);
    platform::MainLoop::shared().runUntilIdle();
    ASSERT_EQ(answers().size(), 2u);
    EXPECT_EQ(answers()[1].payload["appleInfo"]["user"], kAppleUser);
    // Still one sign-in, so the second login was answered from the saved user after the credential
    // check.
    EXPECT_EQ(AppleSignIn::shared().records().size(), 1u);
}

TEST_F(AppleOauthTest, ALoginNobodyHearsStillSignsIn) {
    auto svc = makeService<PGAppleOauth>();
    // The empty callback id means that no page waits for an answer. The sign-in still runs to its
    // end, and the user is kept in memory and in the file.
    svc->login("", std::nullopt);
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_TRUE(answers().empty());
    EXPECT_EQ(AppleSignIn::shared().records().size(), 1u);
    EXPECT_EQ(svc->user(), kAppleUser);
    EXPECT_EQ(savedFile()["user"], kAppleUser);
}

// A completion can outlive the service that asked for it. It must then answer nobody and write
// nothing, on either thread and for both the sign-in and the check of a saved user.
TEST_F(AppleOauthTest, AServiceGoneBeforeTheSystemAnswersIsNeverTouched) {
    for (auto thread : {platform::AppleSignInThread::main, platform::AppleSignInThread::background}) {
        setSystem([&](AppleSignInSettings& s) {
            s.hold = true;
            s.thread = thread;
        });
        auto svc = makeService<PGAppleOauth>();
        svc->login("cbGone", std::nullopt);
        platform::MainLoop::shared().runUntilIdle();
        // Makes sure the sign-in is really open before the service is destroyed. Otherwise the
        // rest of the round would pass without testing anything.
        ASSERT_EQ(AppleSignIn::shared().heldCount(), 1u);
        svc.reset();
        AppleSignIn::shared().finishHeld();
        platform::MainLoop::shared().runUntilIdle();
        EXPECT_TRUE(answers().empty());
        EXPECT_FALSE(std::filesystem::exists(dataPath / "apple_oauth"));
    }

    // Gone while the system checks the saved user.
    setSystem([](AppleSignInSettings& s) { s.hold = false; });
    // With a saved user in the file, login first asks the system about that user instead of
    // starting a sign-in, which is the other point where the service can disappear.
    ASSERT_TRUE(platform::writeFileAtomically(dataPath / "apple_oauth",
                                              *PGOauth::sealState(json{{"user", kAppleUser}}, "quillmorna")));
    AppleSignIn::shared().setCredentialState(kAppleUser, CredentialState::authorized);
    auto svc = makeService<PGAppleOauth>();
    svc->login("cbGone2", std::nullopt);
    // Destroyed before the main loop runs again, so the result of the check finds no service.
    svc.reset();
    platform::MainLoop::shared().runUntilIdle();
    EXPECT_TRUE(answers().empty());
}

// A service has one call open at a time. A newer login or a logout answers the older call with -1
// at once, and the result of the older sign-in is ignored when it comes, so each callback gets
// exactly one answer.
TEST_F(AppleOauthTest, AReplacedCallIsAnsweredOnceAndItsSignInChangesNothing) {
    setSystem([](AppleSignInSettings& s) { s.hold = true; });
    auto svc = apple();
    call(*manager, "login", {"apple", "cb1"});
    call(*manager, "login", {"apple", "cb2", {{"scope", "email"}}});
    // Replacing the call does not close the system's sign-in: both are still held, and both
    // complete below.
    ASSERT_EQ(AppleSignIn::shared().heldCount(), 2u);
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_EQ(answers()[0].callbackId, "cb1");
    EXPECT_EQ(answers()[0].payload["code"], -1);

    AppleSignIn::shared().finishHeld();
    platform::MainLoop::shared().runUntilIdle();
    ASSERT_EQ(answers().size(), 2u);
    EXPECT_EQ(answers()[1].callbackId, "cb2");
    EXPECT_EQ(answers()[1].status, 1);
    // The second login alone asked for the e-mail, so this scope shows that its result was used
    // and not that of the first.
    EXPECT_EQ(answers()[1].payload["appleInfo"]["scope"], "full_name,email");

    // A logout while a sign-in is open: the login is answered -1, and the
    // sign-in that completes afterwards does not log the user back in.
    AppleSignIn::shared().setCredentialState(kAppleUser, CredentialState::revoked);
    call(*manager, "login", {"apple", "cb3"});
    call(*manager, "logout", {"apple", "cbO"});
    AppleSignIn::shared().finishHeld();
    platform::MainLoop::shared().runUntilIdle();
    // The list was not cleared in between: cb1 and cb2 from above, then cb3 and cbO.
    ASSERT_EQ(answers().size(), 4u);
    EXPECT_EQ(answers()[2].callbackId, "cb3");
    EXPECT_EQ(answers()[2].payload["code"], -1);
    EXPECT_EQ(answers()[3].callbackId, "cbO");
    EXPECT_FALSE(svc->user().has_value());
    // The status 2 comes from the sign-in for cb2 and survives the logout. The one for cb3
    // completed after the logout and added no user to the file.
    EXPECT_EQ(savedFile(), json({{"realUserStatus", 2}}));
    EXPECT_TRUE(SLVCore::Instance().unansweredCalls().empty());
}

}  // namespace

TEST_F(AppleOauthTest, CredentialDataThatIsNotTextIsLeftOut) {
    // The explicit length is needed because the text contains a zero byte, at which the string
    // would otherwise end. The byte 0xff cannot occur in UTF-8, so the token cannot be put into
    // JSON as text.
    setSystem([](AppleSignInSettings& s) { s.account.identityToken = std::string("\xff\xfe\x00t", 4); });
    auto a = page("login", {"apple", "cb1"});
    ASSERT_EQ(a.status, 1);
    EXPECT_FALSE(a.payload["authResult"].contains("access_token"));
    // The token is dropped from both places that would carry it, while the login succeeds and the
    // other fields stay. The file matches the answer, so it lacks the token too.
    EXPECT_FALSE(a.payload["appleInfo"].contains("identityToken"));
    EXPECT_EQ(a.payload["appleInfo"]["authorizationCode"], "c1a2b3.0.demo");
    EXPECT_EQ(savedFile(), a.payload["appleInfo"]);
}

}  // namespace apple_oauth_tests
