#pragma once
// The Alipay wallet app as a simulated peer (bundle id "com.example.alipay").
// It claims the wallet URL schemes and, when universal links are on, the
// path "/p/s/ulink/" on the wallet landing host (the service setting
// `walletLanding`, read when the settings are applied). Opened with a
// payment request ("<scheme>://alipayclient/?<encoded JSON>", or the
// universal link whose "scheme" parameter carries that URL), it answers by
// opening "<fromAppUrlScheme>://safepay/?<encoded JSON>" whose "memo" holds
// {"ResultStatus": the chosen status, "memo": "", "result": …}; the result
// begins with the "out_trade_no" parameter of the order it was given, as
// that order wrote it (quoted or not), when the order has one.
//
// Settings are plain switches; `apply` installs, changes or removes the app.
// Main thread only.
#include <string>
#include <vector>

namespace platform {

struct SimulatedWalletSettings {
    bool installed = true;
    bool universalLinks = true;          // claims its universal link
    bool answers = true;                 // false: opens, but never answers
    std::string resultStatus = "9000";   // the status it answers ("9000", "6001", "4011", …)
};

class SimulatedWallet {
public:
    static constexpr const char* kBundleIdentifier = "com.example.alipay";
    static constexpr const char* kLinkPath = "/p/s/ulink/";

    static SimulatedWallet& shared();
    // The URL schemes it claims.
    static std::vector<std::string> schemes();

    void apply(const SimulatedWalletSettings& settings);
    const SimulatedWalletSettings& settings() const { return settings_; }

    // What it was opened with and what it answered.
    const std::vector<std::string>& received() const { return received_; }
    const std::vector<std::string>& answered() const { return answered_; }
    // The requests it opened on and has not answered (while "answers" was
    // off), oldest first.
    const std::vector<std::string>& unanswered() const { return unanswered_; }
    // The user gives up on each of them: every one is answered, in order,
    // with the cancel status.
    void cancelUnanswered();
    static constexpr const char* kCancelStatus = "6001";
    // Removes the app, back to the default settings, forgets the records.
    void reset();

private:
    SimulatedWallet() = default;
    void opened(const std::string& url);
    void answer(const std::string& url, const std::string& resultStatus);

    SimulatedWalletSettings settings_;
    std::vector<std::string> received_;
    std::vector<std::string> answered_;
    std::vector<std::string> unanswered_;
};

}  // namespace platform
