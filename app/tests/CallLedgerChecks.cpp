#include "app/tests/CallLedgerChecks.hpp"

#include "host/SLVCore.hpp"

namespace qvtest {

const std::set<ListedRelease>& listedReleases() {
    static const std::set<ListedRelease> releases = {
        {"XMLHttpRequest", "send", "request aborted"},
        {"NativeUI", "showPicker", "the other answer"},
        {"NativeUI", "WaitingView", "no waiting view shown"},
    };
    return releases;
}

const ListedWaits& listedWaits() {
    // None so far: every road the sequence sweep takes ends in an answer.
    static const ListedWaits waits;
    return waits;
}

LedgerDefects::LedgerDefects() {
    saved_ = platform::setDefectHandler([shared = shared_](const std::string& message) {
        std::lock_guard lock(shared->mutex);
        shared->messages.push_back(message);
    });
}

LedgerDefects::~LedgerDefects() { platform::setDefectHandler(std::move(saved_)); }

std::vector<std::string> LedgerDefects::messages() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->messages;
}

void LedgerDefects::clear() {
    std::lock_guard lock(shared_->mutex);
    shared_->messages.clear();
}

std::vector<LedgerFailure> ledgerFailures(const std::vector<std::string>& defects, const ListedWaits& waits) {
    std::vector<LedgerFailure> failures;
    // Exactly once: no second answer, no answer to an id nobody opened.
    for (const auto& d : defects)
        failures.push_back(
            {d.find("already answered") != std::string::npos ? "answered again" : "answer nobody opened", d, ""});
    // Each call opened got its answer, unless it is a stream or a listed wait.
    for (const auto& c : SLVCore::Instance().unansweredCalls())
        if (!waits.count({c.feature, c.method})) failures.push_back({"unanswered", c.callbackId, c.feature + "." + c.method});
    // Let go without an answer only where the page expects it.
    for (const auto& r : SLVCore::Instance().releasedCalls())
        if (!r.stream && r.reason != "frame closed" &&
            !listedReleases().count({r.call.feature, r.call.method, r.reason}))
            failures.push_back(
                {"released (" + r.reason + ")", r.call.callbackId, r.call.feature + "." + r.call.method});
    return failures;
}

}  // namespace qvtest
