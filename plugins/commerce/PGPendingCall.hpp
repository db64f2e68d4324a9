#pragma once
// The one page call a running operation answers (a login, a payment, a
// request whose answer comes back from another application). Continuations
// (a reply, a system callback) hold the ticket of the call that started them
// and answer only while that call is still the pending one: a call replaced
// by a newer one, or already answered, is never answered again.
//
// Threads: main thread only, as the plugin that owns it.
#include <cstdint>
#include <optional>
#include <string>

class PGPlugin;

class PGPendingCall {
public:
    // The code a replaced call hears (the host's "failed").
    static constexpr int kReplacedCode = -1;

    // Makes `callbackId` the pending call ("" is a call nobody hears).
    // A call still pending (one with the same id too) is answered
    // kReplacedCode by `owner` first, so that every page call gets exactly
    // one answer.
    std::uint64_t begin(PGPlugin& owner, const std::string& callbackId);
    // The pending call's id, taken out of the slot, when it is the call
    // started under `ticket`; nothing otherwise.
    std::optional<std::string> take(std::uint64_t ticket);
    // Whatever call is pending, taken out of the slot.
    std::optional<std::string> take();
    bool isPending(std::uint64_t ticket) const { return id_.has_value() && ticket == ticket_; }
    // Whether no newer call has started since the one of `ticket`, heard
    // by the page or not (a call without a callback id still runs).
    bool isCurrent(std::uint64_t ticket) const { return ticket == ticket_; }
    bool pending() const { return id_.has_value(); }
    std::uint64_t ticket() const { return ticket_; }
    const std::optional<std::string>& id() const { return id_; }
    void clear() { id_.reset(); }

private:
    std::optional<std::string> id_;
    std::uint64_t ticket_ = 0;
};
