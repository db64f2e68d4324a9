#pragma once
// A stand-in for the risk component's RPC gateway on 127.0.0.1, over HTTP or
// HTTPS (a throw-away certificate the test trusts through `caFile()`).
// Replies are scripted in order (then the default reply answers); each may
// carry its status, headers, body, a delay before answering, gzip of the body,
// or a drop of the connection part-way. Plain replies of a text type may go
// out compressed by the server when the client accepts it, as a real gateway's
// front end would do. Every request is recorded with its
// headers ("Content-Length" as sent) and its body inflated when it came
// gzipped. Headers with an empty value do not reach the record.
#include <httplib.h>
#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/tests/support/LoopbackServer.hpp"

namespace qvtest {

class FakeGateway {
public:
    struct Reply {
        int status = 200;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        std::string contentType = "application/json";
        int delayMs = 0;       // waits (or until the gateway stops) before answering
        bool gzip = false;     // sends the body gzipped with "Content-Encoding: gzip"
        bool drop = false;     // sends part of the body, then closes the connection
    };
    struct Request {
        std::string method;
        std::string path;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;      // inflated when it came with "Content-Encoding: gzip"
        std::optional<std::string> header(const std::string& name) const {
            for (const auto& [k, v] : headers)
                if (lower(k) == lower(name)) return v;
            return std::nullopt;
        }
    };

    // `tlsDir`: where the certificate is written for HTTPS; empty for HTTP.
    // `ok()` is false when the server could not start (no openssl for HTTPS).
    explicit FakeGateway(const std::filesystem::path& tlsDir = {}) {
        if (!tlsDir.empty()) {
            const auto cert = (tlsDir / "gateway-cert.pem").string(), key = (tlsDir / "gateway-key.pem").string();
            const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                                    "-addext subjectAltName=IP:127.0.0.1 -keyout '" + key + "' -out '" + cert +
                                    "' >/dev/null 2>&1";
            if (std::system(cmd.c_str()) != 0) return;
            caFile_ = cert;
            server_ = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
            scheme_ = "https";
        } else {
            server_ = std::make_unique<httplib::Server>();
        }
        auto handler = [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); };
        server_->Post(".*", handler);
        server_->Get(".*", handler);
        port_ = startLoopback(*server_, thread_);
    }
    ~FakeGateway() { stop(); }
    FakeGateway(const FakeGateway&) = delete;
    FakeGateway& operator=(const FakeGateway&) = delete;

    bool ok() const { return port_ > 0; }
    std::string url(const std::string& path = "/gateway") const {
        return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
    }
    const std::string& caFile() const { return caFile_; }

    void script(Reply reply) {
        std::lock_guard lock(mutex_);
        scripted_.push_back(std::move(reply));
    }
    void setDefaultReply(Reply reply) {
        std::lock_guard lock(mutex_);
        default_ = std::move(reply);
    }
    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Blocks (real time, bounded) until `n` requests have arrived.
    bool waitForRequests(std::size_t n, int ms = 10000) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return requests_.size() >= n; });
    }
    // Ends delays early and stops serving.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (server_) stopLoopback(*server_, thread_);
    }

    static std::string gzip(const std::string& in) { return deflateWith(in, 31); }
    static std::optional<std::string> inflate(const std::string& in) {
        z_stream z{};
        if (inflateInit2(&z, 47) != Z_OK) return std::nullopt;  // gzip or zlib wrapper
        std::string out;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z.avail_in = static_cast<uInt>(in.size());
        int rc = Z_OK;
        char buf[16384];
        while (rc == Z_OK) {
            z.next_out = reinterpret_cast<Bytef*>(buf);
            z.avail_out = sizeof buf;
            rc = ::inflate(&z, Z_NO_FLUSH);
            out.append(buf, sizeof buf - z.avail_out);
            if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
        }
        inflateEnd(&z);
        if (rc != Z_STREAM_END) return std::nullopt;
        return out;
    }

private:
    static std::string lower(std::string s) {
        for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }
    static std::string deflateWith(const std::string& in, int windowBits) {
        z_stream z{};
        deflateInit2(&z, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
        std::string out(deflateBound(&z, in.size()) + 32, '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z.avail_in = static_cast<uInt>(in.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        ::deflate(&z, Z_FINISH);
        out.resize(z.total_out);
        deflateEnd(&z);
        return out;
    }

    void answer(const httplib::Request& req, httplib::Response& res) {
        Request seen;
        seen.method = req.method;
        seen.path = req.path;
        for (const auto& [k, v] : req.headers) seen.headers.emplace_back(k, v);
        // The server inflates gzip bodies itself; a body still in gzip form is
        // inflated here.
        seen.body = req.body;
        if (lower(req.get_header_value("Content-Encoding")) == "gzip" && req.body.rfind("\x1f\x8b", 0) == 0)
            seen.body = inflate(req.body).value_or("");
        Reply reply;
        {
            std::unique_lock lock(mutex_);
            requests_.push_back(std::move(seen));
            if (!scripted_.empty()) {
                reply = std::move(scripted_.front());
                scripted_.pop_front();
            } else {
                reply = default_;
            }
            changed_.notify_all();
            if (reply.delayMs > 0)
                changed_.wait_for(lock, std::chrono::milliseconds(reply.delayMs), [this] { return stopping_; });
        }
        res.status = reply.status;
        for (const auto& [k, v] : reply.headers) res.set_header(k, v);
        std::string body = reply.gzip ? gzip(reply.body) : reply.body;
        if (reply.gzip) res.set_header("Content-Encoding", "gzip");
        if (reply.drop) {
            auto part = std::make_shared<std::string>(body.substr(0, body.size() / 2));
            res.set_content_provider(body.size() + 1, reply.contentType,
                                     [part](std::size_t, std::size_t, httplib::DataSink& sink) {
                                         sink.write(part->data(), part->size());
                                         return false;  // closes the connection mid-body
                                     });
            return;
        }
        if (reply.gzip) {
            // A sized provider: the server never compresses it a second time.
            auto whole = std::make_shared<std::string>(std::move(body));
            res.set_content_provider(whole->size(), reply.contentType,
                                     [whole](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                         return sink.write(whole->data() + offset, length);
                                     });
            return;
        }
        res.set_content(body, reply.contentType);
    }

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    std::string scheme_ = "http";
    std::string caFile_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Reply> scripted_;
    Reply default_{200, {}, "{\"resultStatus\":1000}"};
    std::vector<Request> requests_;
    bool stopping_ = false;
};

}  // namespace qvtest
