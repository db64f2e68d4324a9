/*
 * Ties one page callback id to a series of answers. Opening registers the id with the engine,
 * sends keep it alive, and a close or drop ends it; after that, further sends do nothing until the
 * next open. With an empty id the stream still opens and closes, but its answers are discarded.
 */
#include "host/PGCallbackStream.hpp"

#include "host/SLVCore.hpp"

void PGCallbackStream::open(const std::string& frameID, const std::string& callbackId) {
    // The earlier callback is given up first, or its id would be overwritten and never released.
    if (open_) drop();
    frameID_ = frameID;
    callbackId_ = callbackId;
    open_ = true;
    if (!callbackId.empty()) SLVCore::Instance().openStream(frameID, callbackId);
}

void PGCallbackStream::deliver(const std::shared_ptr<SLVPluginResult>& result, bool keep) {
    if (!open_ || !result) return;
    result->setKeepCallback(keep);
    // Cleared before the send, so a call back into this stream during delivery finds it closed and
    // cannot answer twice.
    if (!keep) open_ = false;
    if (callbackId_.empty()) return;  // an answer without an id reaches nobody
    SLVCore::Instance().sendCallback(frameID_, callbackId_, result);
}

void PGCallbackStream::deliver(nlohmann::json payload, bool keep) {
    if (!open_) return;
    if (!keep) open_ = false;
    if (callbackId_.empty()) return;
    SLVCore::Instance().sendCallback({frameID_, callbackId_, PGCommandStatusOK, keep, std::move(payload)});
}

void PGCallbackStream::send(nlohmann::json payload) { deliver(std::move(payload), true); }

void PGCallbackStream::lend(nlohmann::json& payload) {
    if (!open_ || callbackId_.empty()) return;
    SLVCallbackRecord record{frameID_, callbackId_, PGCommandStatusOK, true, nullptr};
    // Swapped, not copied, so the caller's payload is null during delivery. `back` is declared
    // after `record` and so destroyed first, while the record still exists.
    record.payload.swap(payload);
    // Handed back whatever the delivery does: the payload is the caller's.
    struct Back {
        nlohmann::json& from;
        nlohmann::json& to;
        ~Back() { to.swap(from); }
    } back{record.payload, payload};
    SLVCore::Instance().lendCallback(record);
}

void PGCallbackStream::send(const std::shared_ptr<SLVPluginResult>& result) { deliver(result, true); }

void PGCallbackStream::sendError(int code, const std::string& message) {
    deliver(SLVPluginResult::resultWithError(code, message), true);
}

void PGCallbackStream::close(nlohmann::json payload) { deliver(std::move(payload), false); }

void PGCallbackStream::close(const std::shared_ptr<SLVPluginResult>& result) { deliver(result, false); }

void PGCallbackStream::closeWithError(int code, const std::string& message) {
    deliver(SLVPluginResult::resultWithError(code, message), false);
}

void PGCallbackStream::drop(const std::string& reason) {
    if (!open_) return;
    open_ = false;
    SLVCore::Instance().forgetCallback(frameID_, callbackId_, reason);
}
