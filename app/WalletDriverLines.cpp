/*
 * Lays the keys of one script line over a copy of the simulated wallet's current settings, applies
 * the copy as a whole and prints it, so keys left out keep their values.
 */
#include "app/WalletDriverLines.hpp"

#include "app/DriverLineSupport.hpp"
#include "host/HeadlessDriver.hpp"
#include "platform/SimulatedWallet.hpp"

using nlohmann::json;

bool runWalletPeerLine(HeadlessDriver& d, json& line) {
    // This is a copy: a line refused below for its resultStatus returns before apply, and the
    // flags already read from it change nothing.
    auto s = platform::SimulatedWallet::shared().settings();
    readLineFlag(line, "installed", s.installed);
    readLineFlag(line, "universalLinks", s.universalLinks);
    readLineFlag(line, "answers", s.answers);
    auto status = line.find("resultStatus");
    if (status != line.end()) {
        // Text is taken as it stands and a whole number as its digits, so 6001 and "6001" set the
        // same status.
        if (status->is_string()) s.resultStatus = status->get<std::string>();
        else if (auto code = lineInt32(*status)) s.resultStatus = std::to_string(*code);
        else {
            d.fail(R"("resultStatus" must be a status code such as "9000", or a whole number from -2147483648 to 2147483647)");
            return false;
        }
    }
    auto& wallet = platform::SimulatedWallet::shared();
    wallet.apply(s);
    json printed{{"peer", "wallet"},
                 {"installed", s.installed},
                 {"universalLinks", s.universalLinks},
                 {"answers", s.answers},
                 {"resultStatus", s.resultStatus}};
    printPeerLine(d, line, std::move(printed), [&wallet] {
        const std::size_t n = wallet.unanswered().size();
        wallet.cancelUnanswered();
        return n;
    });
    return true;
}
