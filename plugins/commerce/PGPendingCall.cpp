#include "plugins/commerce/PGPendingCall.hpp"

#include "host/PGPlugin.hpp"

std::uint64_t PGPendingCall::begin(PGPlugin& owner, const std::string& callbackId) {
    // Also a call with the same id: the page opened that id twice and hears twice.
    if (id_) owner.toErrorCallback(*id_, kReplacedCode);
    id_.reset();
    if (!callbackId.empty()) id_ = callbackId;
    return ++ticket_;
}

std::optional<std::string> PGPendingCall::take(std::uint64_t ticket) {
    if (!isPending(ticket)) return std::nullopt;
    return take();
}

std::optional<std::string> PGPendingCall::take() {
    auto id = std::move(id_);
    id_.reset();
    return id;
}
