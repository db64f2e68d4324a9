#pragma once
// XMLHttpRequest for pages, run natively: each request is a connection kept
// under the uuid the page chose, reporting readyState 3 (the head, then the
// whole text so far) and readyState 4 (end or failure) on the callback of its
// `send` call.
//
// Progress answers always carry the whole text so far, but one goes out only
// when the body has grown by half since the last one, or when a short time
// (virtual clock) has passed with more received; the total the page receives
// thus stays a small multiple of the body. Before readyState 4 the page always
// gets a progress answer holding the whole text. An answer that cannot be
// built or delivered ends the request with the error answer.
//
// Page calls and connection callbacks run on the main thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/PGCallbackStream.hpp"
#include "host/PGPlugin.hpp"
#include "host/PTNetConnection.hpp"
#include "platform/MainLoop.hpp"
#include "plugins/page/PGXHRDecoder.hpp"

class PGXHR;

// The states the page hears.
enum class XHRReadyState { Loading = 3, Done = 4 };
// The status a request ends with when its body is not text in its encoding.
inline constexpr std::int64_t kXHRUndecodableStatus = 406;

class PGXHRConnection : public PTNetConnection, public PTNetConnectionDelegate {
public:
    // A progress answer goes out once the body doubled since the last one
    // (with its length announced: reached the next of the length's halvings),
    // or kProgressIntervalMs passed with more received. Each answer holds the
    // whole text so far: a large body's answers hold about twice its text.
    static constexpr std::int64_t kProgressIntervalMs = 250;

    PGXHRConnection() = default;
    ~PGXHRConnection() override;

    std::string UUID;
    std::weak_ptr<PGXHR> bridge;
    // The callback of the page's `send` call: readyState 3 answers keep it,
    // the readyState 4 answer closes it; an abort lets it go unanswered.
    PGCallbackStream callback;
    std::int64_t contentLength = 0;
    std::string overrideMimeType;
    // 1: UTF-8, 0: GB 18030.
    std::int64_t textEncoding = 1;
    std::int64_t statusCode = 0;

    // Sets itself as its own delegate.
    void init();
    void open();
    void send();
    // Stops the transfer and lets the send's callback go unanswered with
    // `reason`: the page's own abort (or `open` on a running request), or
    // its frame closing ("frame closed"); the page hears nothing more.
    void abort(const std::string& reason = "request aborted");

    // The text decoded so far; nothing once the body failed to decode.
    std::optional<std::string> responseText() const;
    std::size_t receivedSize() const { return received_; }

    void netConnectionDidReceiveResponse(PTNetConnection& c, const platform::HttpResponse& head) override;
    void netConnectionDidReceiveData(PTNetConnection& c, const std::uint8_t* data, std::size_t size) override;
    void netConnectionFinished(PTNetConnection& c) override;
    void netConnectionDidFailWithError(PTNetConnection& c, const std::string& error) override;

    // The reason phrase the system gives for a status code.
    static std::string localizedStringForStatusCode(long code);

private:
    // Sends the payload `build` makes, keeping the callback open or closing it.
    // False when the answer could not be built or delivered.
    bool answer(const std::function<nlohmann::json()>& build, bool keep);
    bool progressDue() const;
    // Sends the whole text so far, lent to the answer rather than copied
    // into it; on failure the request ends with the error answer.
    bool sendProgress();
    void scheduleFlush();
    void cancelFlush();
    // Ends the request with the error answer.
    void fail();
    // The request is over: stops the transfer and leaves the table. The
    // callback is not touched: every ending but an abort answers first.
    void end();
    // Stops the transfer and resets what it received.
    void stop();

    PGXHRTextDecoder decoder_;
    std::size_t received_ = 0;
    std::size_t sentReceived_ = 0;   // bytes covered by the last progress answer
    std::int64_t sentAt_ = 0;        // virtual time of the last progress answer
    platform::TimerId flush_ = 0;    // pending progress answer, 0 when none
};

class PGXHR : public PGPlugin {
public:
    static void registerClass();
    ~PGXHR() override;

    // Page methods, main thread. Only `send` answers: its callback id
    // (argument 1) gets the readyState stream, keep-callback for 3, the last
    // answer 4. A `send` for an unknown uuid (or one that is not text) gets
    // the failed end {readyState 4, status 0, error true} at once; a `send`
    // on a request still running first ends the replaced request's own call
    // the same way. `open`, `abort` and `overrideMimeType` answer nothing by
    // design.
    void open(const PGMethod& m);
    void send(const PGMethod& m);
    // Stops the request and forgets it; nothing more is answered for it.
    void abort(const PGMethod& m);
    void overrideMimeType(const PGMethod& m);

    // The callback id is argument 1 (of `send`, the one method that answers).
    std::size_t callbackIdIndex() const override { return 1; }

    std::shared_ptr<PGXHRConnection> getXHR(const std::string& uuid);
    std::shared_ptr<PGXHRConnection> connectionFor(const std::string& uuid) const;
    void connectionEnd(PGXHRConnection& connection);
    // Aborts every request, its send let go as "frame closed", and empties
    // the table.
    void stopXhr();
    std::size_t connectionCount() const { return XHRConnections_.size(); }

    // The page's own frame closing, and a reset, stop and forget every request.
    void onOwnFrameWillClose() override;
    void onReset() override;

private:
    std::map<std::string, std::shared_ptr<PGXHRConnection>> XHRConnections_;
};
