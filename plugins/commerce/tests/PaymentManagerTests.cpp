// The payment feature: channels built once from the feature list, looked up
// by id without regard to case, and where a call for a missing channel goes.
#include "CommerceFixture.hpp"
#include "plugins/commerce/payment/PGPlatby.hpp"

namespace payment_manager_tests {

using nlohmann::json;

namespace {

// A channel that counts its constructions and remembers what reached it.
class CountingChannel : public PGPlatby {
public:
    CountingChannel() {
        // This also runs as the base part of an UpperChannel, so the count covers both classes and
        // one full build of the list gives 2.
        ++made;
        setType("alipay");
    }
    // Keeps the whole argument array, so a test can see that the id and the callback id were
    // passed on too.
    void request(const PGMethod& m) override { requests.push_back(m.arguments); }
    void installService() override { ++installs; }
    // Static because the manager makes the channels itself, out of reach of the test until they
    // exist.
    static inline int made = 0;
    std::vector<json> requests;
    int installs = 0;
};

class UpperChannel : public CountingChannel {
public:
    // The base constructor has already set "alipay"; this replaces it with an id that differs only
    // in case, so the two channels compete in every lookup.
    UpperChannel() {
        setType("ALIPAY");
        setDescription("Upper");
    }
};

class PaymentManagerTest : public qvtest::CommerceTest {
protected:
    void SetUp() override {
        CommerceTest::SetUp();
        host::registerPlugin<CountingChannel>("TestCountingChannel", PGMethodTable<CountingChannel>(), "PGPlatby");
        host::registerPlugin<UpperChannel>("TestUpperChannel", PGMethodTable<UpperChannel>(), "TestCountingChannel");
        // The counter outlives each test in the process, so it must go back to zero before the
        // manager can build anything.
        CountingChannel::made = 0;
        // Values are taken in key order: "a" comes first.
        ctx->featureList().load(json::parse(R"({"Payment": {"class": "PGPlatbyManager", "extends": {
            "a": "TestCountingChannel", "b": 7, "c": "NoSuchClass", "d": "PGPlatbyManager",
            "e": "TestUpperChannel"}}})"));
        manager = make<PGPlatbyManager>("PGPlatbyManager");
    }
    // The manager holds no list until getChannels has run; that state is turned into an empty
    // vector, so callers can loop over it but must not index it.
    std::vector<std::shared_ptr<PGPlatby>> channels() const {
        return manager->channels() ? *manager->channels() : std::vector<std::shared_ptr<PGPlatby>>{};
    }
    std::shared_ptr<PGPlatbyManager> manager;
};

TEST_F(PaymentManagerTest, ChannelListSkipsWhatIsNotAChannelAndIsBuiltOnce) {
    call(*manager, "getChannels", {"cb1"});
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_EQ(answers()[0].status, 1);
    // Only "a" and "e" survive: 7 is no class name, "NoSuchClass" is not registered, and
    // "PGPlatbyManager" exists but is not a channel.
    EXPECT_EQ(answers()[0].payload, json::parse(R"([
        {"description": "", "id": "alipay", "serviceReady": true},
        {"description": "Upper", "id": "ALIPAY", "serviceReady": true}])"));
    EXPECT_EQ(CountingChannel::made, 2);
    EXPECT_EQ(channels()[1]->content(), "Upper");

    // Changing a live channel tells the two kinds of caching apart: the objects are kept, so the
    // count stays 2, but the answer is composed anew and shows the changed flag.
    channels()[0]->setServiceReady(false);
    call(*manager, "getChannels", {"cb2"});
    EXPECT_EQ(CountingChannel::made, 2);
    ASSERT_EQ(answers().size(), 2u);
    EXPECT_EQ(answers()[1].payload[0]["serviceReady"], false);
}

TEST_F(PaymentManagerTest, MissingChannelAnswersOnlyWhereTheMethodHasACallback) {
    struct Case {
        const char* method;
        json args;
        const char* answeredTo;  // nullptr: no answer
    };
    // Before any getChannels every id misses, even one the feature list names.
    const Case cases[] = {
        {"request", {"ALIPAY", "order", "cbR"}, "cbR"},
        {"requestOrder", {"alipay", "cbO"}, "cbO"},
        {"addRequestListener", {"alipay", "cbL"}, "cbL"},
        {"removeRequestListener", {"alipay", "cbX"}, nullptr},
        {"restoreComplateRequest", {"alipay", "cbX"}, nullptr},
        {"finishTransactionRequest", {"alipay", "cbX"}, nullptr},
        {"installService", {"alipay", "cbX"}, nullptr},
        {"request", {json::array(), "order", "cbN"}, "cbN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.args.dump());
        clearAnswers();
        call(*manager, c.method, c.args);
        expectNoServiceAnswer(c.answeredTo);
        // The size is checked again because a failed expectation does not stop the loop, and
        // indexing an empty list would be undefined.
        if (c.answeredTo && answers().size() == 1) {
            EXPECT_EQ(answers()[0].payload["message"], manager->errorMsgWithCode(-3));
        }
    }
    // This call returns its result directly, so a missing channel shows as a Null result and not
    // as a callback.
    EXPECT_EQ(call(*manager, "appStoreReceipt", {"alipay"}).kind(), SyncResult::Kind::Null);
    // None of the misses above may build the channels as a side effect; getChannels does that.
    EXPECT_EQ(CountingChannel::made, 0);
    EXPECT_FALSE(SLVCore::Instance().isOauth_Pay_Share());
}

TEST_F(PaymentManagerTest, FoundChannelIsFirstCaseInsensitiveMatchAndGetsTheWholeCall) {
    call(*manager, "getChannels", {"cb"});
    auto first = std::dynamic_pointer_cast<CountingChannel>(channels()[0]);
    auto second = std::dynamic_pointer_cast<CountingChannel>(channels()[1]);
    // Emptied on purpose, so the frame found after the request can only have been set by that
    // request.
    first->setJSFrameContext(nullptr);

    // "AliPay" equals both ids when case is ignored, and the earlier entry in key order takes the
    // call.
    call(*manager, "request", {"AliPay", {{"o", 1}}, "cbP"});
    EXPECT_TRUE(SLVCore::Instance().isOauth_Pay_Share());
    ASSERT_EQ(first->requests.size(), 1u);
    EXPECT_EQ(first->requests[0], json::array({"AliPay", {{"o", 1}}, "cbP"}));
    EXPECT_TRUE(second->requests.empty());
    EXPECT_EQ(first->JSFrameContext(), frame);

    // Even the exact spelling of the second channel's id goes to the first one; an exact match
    // gets no preference.
    call(*manager, "installService", {"ALIPAY"});
    EXPECT_EQ(first->installs, 1);
    // The channel is found here but supplies no receipt, so Null alone does not tell a caller that
    // the channel is missing.
    EXPECT_EQ(call(*manager, "appStoreReceipt", {"alipay"}).kind(), SyncResult::Kind::Null);
}

TEST_F(PaymentManagerTest, ClosingTheManagersPageClearsEveryChannelsFrame) {
    call(*manager, "getChannels", {"cb"});
    auto other = ctx->appWindow().createFrame("b.html", json::object(), "other");
    // The manager compares the closing frame with its own; another page's close must leave every
    // frame in place.
    manager->onAppFrameWillClose(other);
    for (const auto& c : channels()) EXPECT_EQ(c->JSFrameContext(), frame);
    EXPECT_EQ(manager->JSFrameContext(), frame);

    manager->onAppFrameWillClose(frame);
    for (const auto& c : channels()) EXPECT_EQ(c->JSFrameContext(), nullptr);
    EXPECT_EQ(manager->JSFrameContext(), nullptr);
    // The channels lose their page but stay in the list.
    EXPECT_EQ(channels().size(), 2u);
}

}  // namespace

}  // namespace payment_manager_tests
