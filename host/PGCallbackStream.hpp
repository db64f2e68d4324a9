#pragma once
// One kept page callback (a watch, an event listener, progress): the callback
// id of the call that opened it and the answers sent to it. `send` answers
// with keep-callback set, so the page keeps listening; `close` sends the last
// answer and closes the stream; `drop` lets the callback go without a word.
// Answers to a stream that is not open are not sent. Opening registers the
// stream with the host, which then holds its answers as the stream's.
//
// Used on the main thread, like the plugin that holds it.
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "host/SLVPluginResult.hpp"

class PGCallbackStream {
public:
    // Opens the stream on `callbackId` of the page frame `frameID`. A stream
    // still open is dropped first.
    void open(const std::string& frameID, const std::string& callbackId);
    bool isOpen() const { return open_; }
    const std::string& callbackId() const { return callbackId_; }
    const std::string& frameID() const { return frameID_; }

    // Keep-callback answers: a success payload (moved along to the page, so
    // a large one is best passed as a temporary), or a result sent as given
    // apart from keep-callback, which is set.
    void send(nlohmann::json payload);
    void send(const std::shared_ptr<SLVPluginResult>& result);
    void sendError(int code, const std::string& message);
    // A keep-callback answer whose payload stays with the caller, unchanged:
    // only a record kept of it is a copy (`SLVCore::lendCallback`).
    void lend(nlohmann::json& payload);

    // The last answer; the stream is closed afterwards.
    void close(nlohmann::json payload);
    void close(const std::shared_ptr<SLVPluginResult>& result);
    void closeWithError(int code, const std::string& message);

    // Forgets the callback without answering it; `reason` is kept by the host.
    void drop(const std::string& reason = "stream released");

private:
    void deliver(const std::shared_ptr<SLVPluginResult>& result, bool keep);
    void deliver(nlohmann::json payload, bool keep);
    std::string frameID_;
    std::string callbackId_;
    bool open_ = false;
};
