#pragma once
// The host's ledger of page calls read as the sweeps check it: every call the
// host opened ends with exactly one final answer, stays open as a stream, is
// let go where the page expects silence (a listed release) or is left waiting
// where the page expects that (a listed wait). A closing frame lets any call
// go.
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/Defect.hpp"

namespace qvtest {

// Feature, method and the reason given for a call let go without an answer.
using ListedRelease = std::tuple<std::string, std::string, std::string>;
const std::set<ListedRelease>& listedReleases();

// Calls left waiting on purpose after everything that could answer them has
// happened (the clock, the user, the peers, the application's leaving and
// coming back): by feature and method, the reason.
using ListedWaits = std::map<std::pair<std::string, std::string>, std::string>;
const ListedWaits& listedWaits();

// One broken rule of the ledger.
struct LedgerFailure {
    // "answered again", "answer nobody opened", "unanswered" or "released (reason)".
    std::string kind;
    // The callback id; for the first two kinds, the defect's whole text.
    std::string callbackId;
    // "Feature.method" the host opened the call for ("" when not known).
    std::string call;
};

// Collects the defects reported while it lives (an answer to a call already
// answered, an answer to an id nobody opened), from any thread.
class LedgerDefects {
public:
    LedgerDefects();
    ~LedgerDefects();
    LedgerDefects(const LedgerDefects&) = delete;
    LedgerDefects& operator=(const LedgerDefects&) = delete;

    std::vector<std::string> messages() const;
    void clear();

private:
    struct Shared {
        std::mutex mutex;
        std::vector<std::string> messages;
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    platform::DefectHandler saved_;
};

// What the ledger of the running host breaks: the defects given, then the
// calls still waiting (but listed waits), then the calls let go unlisted.
std::vector<LedgerFailure> ledgerFailures(const std::vector<std::string>& defects,
                                          const ListedWaits& waits = {});

}  // namespace qvtest
