// The login feature: services built once from the feature list, where each
// page call goes and what it answers when no service takes it, pending calls
// that are replaced, and the enciphered state file with its damage cases.
#include <fstream>

#include "LoginFixture.hpp"
#include "host/QVAESExtensions.hpp"
#include "platform/FileUtil.hpp"
#include "platform/KeyedArchiver.hpp"

namespace login_manager_tests {

using nlohmann::json;

namespace {

// A service that records what reaches it and keeps a small state file.
class RecordingLoginService : public PGOauth {
public:
    // The base setup runs first and the two texts are set after it. Pages reach the service as
    // "demo" or "DEMO", because the manager matches the identifier "Demo" without regard to case.
    void initalize() override {
        PGOauth::initalize();
        setIdentify(std::string("Demo"));
        setNote(std::string("Demo login"));
    }
    // Records the call without answering the callback, so a login that reaches this service adds
    // nothing to the answers a test counts.
    void login(const std::string& cbid, const std::optional<json>& params) override {
        logins.push_back({cbid, params});
    }
    void logout(const std::string& cbid) override { logouts.push_back(cbid); }
    std::optional<bool> getCheckBoxState() override { return checkBox; }

    // The next three overrides feed the base class's saving and loading. A test empties `key` or
    // `saved` to take one input away while the other stays in place.
    std::optional<std::string> getAesKey() const override { return key; }
    std::optional<std::filesystem::path> getSaveFilePath() const override { return dataFilePath("demo_oauth"); }
    std::optional<json> getSaveDict() const override { return saved; }

    // The second half of a pair is empty when the page's third argument was not a dictionary.
    std::vector<std::pair<std::string, std::optional<json>>> logins;
    std::vector<std::string> logouts;
    std::optional<bool> checkBox;
    std::optional<std::string> key = std::string("demokey");
    std::optional<json> saved;
};

// Builds a manager over a five-entry feature list, two of whose entries can become login services.
// The services themselves do not exist until a test calls getServices.
class LoginManagerTest : public qvtest::LoginTest {
protected:
    // The base setup resets the host, so the recording class is registered after it and before the
    // feature list that names it is loaded.
    void SetUp() override {
        LoginTest::SetUp();
        host::registerPlugin<RecordingLoginService>("TestRecordingService", PGMethodTable<RecordingLoginService>(), "PGOauth");
        // Values are taken in key order.
        manager = makeManager(json{{"a", "TestRecordingService"},
                                   {"b", "PGAppleOauth"},
                                   {"c", 7},
                                   {"d", "NoSuchClass"},
                                   {"e", "PGPlatbyManager"}});
    }
    // Returns a copy of the manager's list, or an empty one while the manager has none. The copy
    // shares ownership, so services held in it outlive a change to the manager's own list.
    std::vector<std::shared_ptr<PGOauth>> services() const {
        return manager->services() ? *manager->services() : std::vector<std::shared_ptr<PGOauth>>{};
    }
    // Index 0 is the recording service because its key "a" sorts first. Call getServices
    // beforehand: on an empty list at() throws.
    std::shared_ptr<RecordingLoginService> recording() const {
        return std::dynamic_pointer_cast<RecordingLoginService>(services().at(0));
    }
    // The same path the service gets from dataFilePath("demo_oauth"), since the fixture sets the
    // application's data path to `dataPath`.
    std::filesystem::path demoFile() const { return dataPath / "demo_oauth"; }

    std::shared_ptr<PGOauthManager> manager;
};

// Entry c is a number, d names no class and e names a class that is not a login service, so five
// entries give two services. The Apple entry also depends on the simulated device's default system
// version being new enough.
TEST_F(LoginManagerTest, ServiceListIsBuiltOnceFromTheFeatureAndSkipsWhatIsNotALoginService) {
    call(*manager, "getServices", {"cb1"});
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_EQ(answers()[0].status, 1);
    EXPECT_EQ(answers()[0].payload, json::parse(R"([
        {"id": "Demo", "description": "Demo login", "nativeClient": false},
        {"id": "apple", "description": "Apple", "nativeClient": true}])"));
    // Holding the first list keeps its objects alive, so an equal pointer after the second call
    // means the same service and not a new one at a reused address.
    auto first = services();
    call(*manager, "getServices", {"cb2"});
    ASSERT_EQ(services().size(), 2u);
    EXPECT_EQ(services()[0], first[0]);
    EXPECT_EQ(services()[0]->JSFrameContext(), frame);
}

// The leading number decides: "12.99" is still too old, while "13" passes without a minor part.
// Text with no leading number, such as "" or "beta", counts as not offered.
TEST_F(LoginManagerTest, AppleServiceNeedsSystemVersionThirteen) {
    const std::pair<const char*, bool> versions[] = {
        {"12.4", false}, {"12.99", false}, {"13.0", true}, {"13", true}, {"17.2.1", true}, {"", false}, {"beta", false},
    };
    for (const auto& [version, offered] : versions)
        EXPECT_EQ(PGOauthManager::systemOffersAppleSignIn(version), offered) << version;

    // The version has to change before getServices, because the list is built once and then kept.
    // With 12.4 the Apple entry drops out and the recording service alone remains.
    platform::Device::currentDevice().modify([](platform::DeviceProfile& p) { p.systemVersion = "12.4"; });
    call(*manager, "getServices", {"cb"});
    ASSERT_EQ(services().size(), 1u);
    EXPECT_EQ(services()[0]->identify(), "Demo");
}

// Runs each method with four ids, replacing the first argument every time. The methods that carry
// a callback id answer on it with -3, while closeAuthView has none and stays silent.
TEST_F(LoginManagerTest, CallsForNoServiceAnswerAsEachMethodSays) {
    struct Case {
        const char* method;
        json args;
        const char* answeredTo;  // nullptr: no answer
    };
    const Case cases[] = {
        {"login", {"demo", "cbL", json::object()}, "cbL"},
        {"preLogin", {"demo", "cbP"}, "cbP"},
        {"authorize", {"demo", "cbA"}, "cbA"},
        {"getUserInfo", {"demo", "cbU"}, "cbU"},
        {"addPhoneNumber", {"demo", "cbN"}, "cbN"},
        {"logout", {"demo", "cbO"}, "cbO"},
        {"closeAuthView", {"demo"}, nullptr},
    };
    // Before getServices every id misses; afterwards unknown and non-text ids do.
    for (const json& id : {json("demo"), json("nobody"), json(5), json(nullptr)}) {
        for (const auto& c : cases) {
            json args = c.args;
            args[0] = id;
            SCOPED_TRACE(std::string(c.method) + " " + args.dump());
            clearAnswers();
            call(*manager, c.method, args);
            expectNoServiceAnswer(c.answeredTo);
        }
        // This call returns its result directly instead of through a callback, so a miss shows as
        // an undefined value.
        EXPECT_EQ(call(*manager, "getCheckBoxState", {id}).kind(), SyncResult::Kind::Undefined);
        // Building the list at the end of the first round makes "demo" a miss for want of
        // services, and the three later ids a miss against a filled list. The answer to cbS is
        // cleared before the next case is counted.
        if (id == "demo") call(*manager, "getServices", {"cbS"});
    }
    // No missed call fell through to the first service, and a login that found no service did not
    // mark the application as leaving.
    EXPECT_TRUE(recording()->logins.empty());
    EXPECT_TRUE(recording()->logouts.empty());
    EXPECT_FALSE(SLVCore::Instance().isOauth_Pay_Share());
}

TEST_F(LoginManagerTest, FoundServiceGetsTheCallAndOnlyLoginMarksTheApplicationLeaving) {
    call(*manager, "getServices", {"cb"});
    auto svc = recording();
    // Taking the frame away first lets the later check show that the manager hands its own frame
    // to the service when it passes on a call.
    svc->setJSFrameContext(nullptr);

    clearAnswers();
    call(*manager, "authorize", {"demo", "cbA", json::object()});
    EXPECT_FALSE(SLVCore::Instance().isOauth_Pay_Share());
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_EQ(answers()[0].payload["code"], -3);  // the base declines
    EXPECT_EQ(svc->JSFrameContext(), frame);

    // The first login differs from the identifier in case and carries a dictionary; the second
    // carries text, which still reaches the service but as missing parameters.
    call(*manager, "login", {"DEMO", "cb1", {{"scope", "x"}}});
    call(*manager, "login", {"demo", "cb2", "not a dictionary"});
    EXPECT_TRUE(SLVCore::Instance().isOauth_Pay_Share());
    ASSERT_EQ(svc->logins.size(), 2u);
    EXPECT_EQ(svc->logins[0].first, "cb1");
    EXPECT_EQ(svc->logins[0].second, json({{"scope", "x"}}));
    EXPECT_FALSE(svc->logins[1].second.has_value());

    call(*manager, "logout", {"demo", "cbO"});
    EXPECT_EQ(svc->logouts, std::vector<std::string>{"cbO"});

    // An empty state from the service becomes an undefined result, which keeps "no check box"
    // apart from a box that is present but unticked.
    EXPECT_EQ(call(*manager, "getCheckBoxState", {"demo"}).kind(), SyncResult::Kind::Undefined);
    svc->checkBox = true;
    auto r = call(*manager, "getCheckBoxState", {"demo"});
    EXPECT_EQ(r.kind(), SyncResult::Kind::Bool);
    EXPECT_EQ(r.value(), true);

    // What the Apple service leaves to the base.
    clearAnswers();
    call(*manager, "preLogin", {"apple", "cbP"});
    call(*manager, "authorize", {"apple", "cbA2"});
    call(*manager, "addPhoneNumber", {"apple", "cbN"});
    call(*manager, "closeAuthView", {"apple"});
    EXPECT_EQ(call(*manager, "getCheckBoxState", {"apple"}).kind(), SyncResult::Kind::Undefined);
    // Five calls give three answers, in call order: closeAuthView and getCheckBoxState use no
    // callback.
    ASSERT_EQ(answers().size(), 3u);
    const char* refused[] = {"cbP", "cbA2", "cbN"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(answers()[i].callbackId, refused[i]);
        EXPECT_EQ(answers()[i].payload["code"], -3);
    }
}

// Closing another page must leave the services alone. Closing the manager's own page clears the
// frame in the manager and its services, while the service list itself stays, as recording() still
// finds its entry.
TEST_F(LoginManagerTest, ClosingTheManagersPageTakesItsFrameFromTheServices) {
    call(*manager, "getServices", {"cb"});
    auto other = ctx->appWindow().createFrame("other.html", json::object(), "other");
    manager->onAppFrameWillClose(other);
    EXPECT_EQ(recording()->JSFrameContext(), frame);
    manager->onAppFrameWillClose(frame);
    EXPECT_EQ(recording()->JSFrameContext(), nullptr);
    EXPECT_EQ(manager->JSFrameContext(), nullptr);
}

// The service is not initialized here, so both texts start empty. The id comes first: a note
// without an id yields {}, and an id without a note yields the id alone, without reaching
// nativeClient.
TEST_F(LoginManagerTest, ServiceListEntriesEndAtTheFirstMissingValue) {
    RecordingLoginService s;
    EXPECT_EQ(s.JSDict(), json::object());
    s.setNote(std::string("Note only"));
    EXPECT_EQ(s.JSDict(), json::object());
    s.setIdentify(std::string("x"));
    s.setNote(std::nullopt);
    EXPECT_EQ(s.JSDict(), json({{"id", "x"}}));
}

// The three login codes have texts of their own; -1 gets the same text as a plain plugin gives.
TEST_F(LoginManagerTest, LoginErrorTexts) {
    RecordingLoginService s;
    EXPECT_EQ(s.errorMsgWithCode(-1001), "Not logged in or logged out");
    EXPECT_EQ(s.errorMsgWithCode(-1002), "Client is not installed");
    EXPECT_EQ(s.errorMsgWithCode(-1003), "The client you installed does not support authorized login");
    EXPECT_EQ(s.errorMsgWithCode(-1), PGPlugin().errorMsgWithCode(-1));
}

// begin returns a ticket that take accepts once, and only while it is the latest. Starting cb2
// answers cb1 with -1, so the first ticket yields nothing, the second yields "cb2", and a repeat
// yields nothing.
TEST_F(LoginManagerTest, ANewCallAnswersTheReplacedPendingCallAndItsContinuationAnswersNobody) {
    auto svc = makeService<RecordingLoginService>();
    PGOauth::PendingCall pending;
    for (const char* cb : {"cb1", "cb2"}) SLVCore::Instance().openCallback("page", cb, "OAuth", "login");
    auto first = pending.begin(*svc, "cb1");
    auto second = pending.begin(*svc, "cb2");
    EXPECT_FALSE(pending.take(first).has_value());
    EXPECT_EQ(pending.take(second), "cb2");
    EXPECT_FALSE(pending.take(second).has_value());
    auto third = pending.begin(*svc, "");  // a call nobody hears replaces nothing pending
    EXPECT_FALSE(pending.isPending(third));
    // The main loop is drained before counting, so an answer still queued there would be seen.
    // Neither cb2 nor the empty id adds one: take hands the id to its caller and does not answer
    // it.
    platform::MainLoop::shared().runUntilIdle();
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_EQ(answers()[0].callbackId, "cb1");
    EXPECT_EQ(answers()[0].payload["code"], -1);
}

TEST_F(LoginManagerTest, StateFileRoundTripsAndIsOwnerOnly) {
    auto svc = makeService<RecordingLoginService>();
    // The values cover what a round trip could lose: an integer too large for 32 bits, a fraction,
    // a nested dictionary and a list.
    svc->saved = json{{"user", "u1"}, {"n", 42}, {"big", 1234567890123LL}, {"t", 1.5},
                      {"name", {{"givenName", "Jane"}}}, {"list", {"a", "b"}}};
    ASSERT_TRUE(svc->saveOauthInfo());
    EXPECT_EQ(svc->decodeSaveDict(), svc->saved);
    // Masking with perms::all leaves out the set-id and sticky bits, so the comparison is with
    // owner read and write exactly.
    auto perms = std::filesystem::status(demoFile()).permissions();
    EXPECT_EQ(perms & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // Nothing to write, no key or no data folder: nothing written.
    std::filesystem::remove(demoFile());
    // First the dictionary is missing while the key is present, then the reverse, so either one
    // missing is enough to make saving return false.
    svc->saved.reset();
    EXPECT_FALSE(svc->saveOauthInfo());
    svc->saved = json{{"a", 1}};
    svc->key.reset();
    EXPECT_FALSE(svc->saveOauthInfo());
    EXPECT_FALSE(std::filesystem::exists(demoFile()));
}

// Each way of spoiling the file must read as no saved state, not as an exception or a partly
// filled dictionary.
TEST_F(LoginManagerTest, DamagedStateFileMeansNoSavedState) {
    auto svc = makeService<RecordingLoginService>();
    // The 100-character token makes the file span several cipher blocks, so cutting to 16 bytes
    // loses data and the two bit flips land in different blocks.
    svc->saved = json{{"user", "u1"}, {"token", std::string(100, 't')}};
    ASSERT_TRUE(svc->saveOauthInfo());
    const auto good = *platform::readFile(demoFile());
    auto write = [&](const std::vector<std::uint8_t>& bytes) {
        std::ofstream(demoFile(), std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    struct Case {
        const char* what;
        std::function<void()> damage;
    };
    // The wrong-key case seals the same dictionary under another key. The array, string and
    // plain-text cases use the service's own key over content that is not an archived dictionary.
    const Case cases[] = {
        {"missing", [&] { std::filesystem::remove(demoFile()); }},
        {"empty", [&] { write({}); }},
        {"truncated by a byte", [&] { write({good.begin(), good.end() - 1}); }},
        {"truncated to a block", [&] { write({good.begin(), good.begin() + 16}); }},
        {"bit flipped in the first block", [&] { auto b = good; b[3] ^= 0x10; write(b); }},
        {"bit flipped in the last block", [&] { auto b = good; b[b.size() - 5] ^= 0x01; write(b); }},
        {"wrong key", [&] { write(*PGOauth::sealState(*svc->saved, "otherkey")); }},
        {"an array", [&] { write(*qv_AESEncryptWithKey(*platform::KeyedArchiver::archivedData(json{"a", "b"}), "demokey")); }},
        {"a string", [&] { write(*qv_AESEncryptWithKey(*platform::KeyedArchiver::archivedData(json("user")), "demokey")); }},
        {"not an archive", [&] { write(*qv_AESEncryptWithKey({'h', 'e', 'l', 'l', 'o'}, "demokey")); }},
        {"a folder", [&] { std::filesystem::remove(demoFile()); std::filesystem::create_directory(demoFile()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from the intact file and first proves it readable, so the failed read
        // that follows comes from the damage alone.
        write(good);
        ASSERT_TRUE(svc->decodeSaveDict().has_value());
        c.damage();
        EXPECT_FALSE(svc->decodeSaveDict().has_value());
        // Clears a file or a folder, whichever the case left behind, and does nothing if the file
        // is already gone.
        std::filesystem::remove_all(demoFile());
    }
}

// Observers are counted relative to the start, since others may be registered already. Each
// initialized service adds three.
TEST_F(LoginManagerTest, BackgroundWritesOnlyChangedStateAndObserversLeaveWithTheService) {
    const auto before = platform::NotificationCenter::defaultCenter().observerCount();
    auto svc = makeService<RecordingLoginService>();
    EXPECT_EQ(platform::NotificationCenter::defaultCenter().observerCount(), before + 3);
    svc->saved = json{{"user", "u1"}};

    // There is state to save, but it has not been flagged as changed, so going to the background
    // writes no file.
    background();
    EXPECT_FALSE(std::filesystem::exists(demoFile()));

    // With the flag set the same event writes the file and clears the flag. Deleting the file and
    // sending the event again therefore brings nothing back.
    svc->setNeedToSaveFile(true);
    background();
    EXPECT_TRUE(std::filesystem::exists(demoFile()));
    EXPECT_FALSE(svc->needToSaveFile());

    std::filesystem::remove(demoFile());
    background();
    EXPECT_FALSE(std::filesystem::exists(demoFile()));

    // The flag is set again before the last reference goes, so a leftover observer or a write on
    // destruction would show up as a file.
    svc->setNeedToSaveFile(true);
    svc.reset();
    EXPECT_EQ(platform::NotificationCenter::defaultCenter().observerCount(), before);
    background();
    EXPECT_FALSE(std::filesystem::exists(demoFile()));
}

}  // namespace

}  // namespace login_manager_tests
