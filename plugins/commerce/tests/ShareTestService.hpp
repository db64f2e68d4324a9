/*
 * Stands in for the platform side of PGShare by overriding its sending, authorising, token and
 * logout hooks. When the base calls sendMessage or authorizeWithURL, the arguments and the virtual
 * time are stored as a Call, and play() then reports through the delegate according to the
 * configured Reply. With Hold nothing is reported, and a test later calls succeed() or fail() on
 * the stored Call. Replies must be chosen before the call they are meant for.
 */
#pragma once
// A share service for tests: records what reaches it and answers sends and
// authorisations at once, with a failure, or not at all (the test reports
// later through the kept delegate).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/MainLoop.hpp"
#include "plugins/commerce/share/PGShare.hpp"

namespace qvtest {

// A view that counts its loads.
class CountingAuthorizeView : public PGAuthorizeView {
public:
    void loadAuthPage() override { ++loads; }
    int loads = 0;
};

class RecordingShare : public PGShare {
public:
    enum class Reply { Success, Failure, Hold };
    // Owns shared references to the message and the delegate, so a copied Call can still report
    // after the service itself is gone.
    struct Call {
        std::int64_t at = 0;
        std::shared_ptr<PGShareMessage> message;  // sends only
        std::shared_ptr<PGShareResponder> delegate;
        std::string onSuccess;
        std::string onFailure;
        void succeed() const { delegate->performMessage(onSuccess, nullptr, PGShareArg::none()); }
        void fail(long long code, const std::string& text) const {
            delegate->performMessage(onFailure, nullptr, PGShareArg::failure(PGError{code, text}));
        }
    };

    // These two values come out as "id" and "description" in the service's dictionary.
    RecordingShare() {
        type = "rec";
        note = "Recorder";
    }

    bool sendMessage(const std::shared_ptr<PGShareMessage>& message, const std::shared_ptr<PGShareResponder>& delegate,
                     const std::string& onSuccess, const std::string& onFailure) override {
        // The call is stored before it is answered, because the answer may run the base's handler
        // at once and a test expects to find the record in either case.
        sends.push_back({platform::MainLoop::shared().now(), message, delegate, onSuccess, onFailure});
        play(sendReply, sends.back());
        return true;
    }
    bool authorizeWithURL(const std::optional<std::string>&, const std::shared_ptr<PGShareResponder>& delegate,
                          const std::string& onSuccess, const std::string& onFailure) override {
        authorizations.push_back({platform::MainLoop::shared().now(), nullptr, delegate, onSuccess, onFailure});
        play(authReply, authorizations.back());
        return true;
    }
    std::optional<std::string> getToken() override { return token; }
    bool cancelPrevAuthorize() override {
        ++cancels;
        return true;
    }
    bool logOut() override {
        ++logOuts;
        return true;
    }
    std::shared_ptr<PGAuthorizeView> getAuthorizeControl() override { return authView; }
    bool launchMiniProgram(const PGMethod& m) override {
        launches.push_back(m.arguments);
        return acceptLaunch;
    }

    Reply sendReply = Reply::Success;
    // Authorisations are held unless a test says otherwise, while sends succeed.
    Reply authReply = Reply::Hold;
    std::optional<std::string> token;
    std::vector<Call> sends;
    std::vector<Call> authorizations;
    std::vector<nlohmann::json> launches;
    bool acceptLaunch = true;
    int cancels = 0;
    int logOuts = 0;
    std::shared_ptr<PGAuthorizeView> authView;

private:
    static void play(Reply reply, const Call& call) {
        if (reply == Reply::Success) call.succeed();
        else if (reply == Reply::Failure) call.fail(-3, "send failed");
    }
};

}  // namespace qvtest
