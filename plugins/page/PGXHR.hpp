#pragma once
// XMLHttpRequest for pages, run natively: each request is a connection kept
// under the uuid the page chose, reporting readyState 3 (head, then each
// chunk with the whole text so far) and readyState 4 (end or failure).
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/PGPlugin.hpp"
#include "host/PTNetConnection.hpp"
#include "plugins/page/PGXHRDecoder.hpp"

class PGXHR;

class PGXHRConnection : public PTNetConnection, public PTNetConnectionDelegate {
public:
    PGXHRConnection() = default;
    ~PGXHRConnection() override;

    std::string UUID;
    std::weak_ptr<PGXHR> bridge;
    std::string mCallbackid;
    std::int64_t contentLength = 0;
    std::string overrideMimeType;
    // 1: UTF-8, 0: GB 18030.
    std::int64_t textEncoding = 1;
    std::int64_t statusCode = 0;

    // Sets itself as its own delegate.
    void init();
    void open();
    void send();
    void abort();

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
    void answer(nlohmann::json payload, bool keep);
    void end();
    PGXHRTextDecoder decoder_;
    std::size_t received_ = 0;
};

class PGXHR : public PGPlugin {
public:
    static void registerClass();
    ~PGXHR() override;

    void open(const PGMethod& m);
    void send(const PGMethod& m);
    void abort(const PGMethod& m);
    void overrideMimeType(const PGMethod& m);

    std::shared_ptr<PGXHRConnection> getXHR(const std::string& uuid);
    std::shared_ptr<PGXHRConnection> connectionFor(const std::string& uuid) const;
    void connectionEnd(PGXHRConnection& connection);
    void stopXhr();
    std::size_t connectionCount() const { return XHRConnections_.size(); }

private:
    std::map<std::string, std::shared_ptr<PGXHRConnection>> XHRConnections_;
};
