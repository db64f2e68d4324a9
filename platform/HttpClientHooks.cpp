// The caller's say in a transfer: redirects it may change or stop at, and
// the server's certificate chain it trusts or refuses.
#include "platform/HttpClientTransfer.hpp"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

namespace platform {

namespace {

// The DER bytes of a certificate's public key (its SubjectPublicKeyInfo);
// none when the certificate has no key that encodes.
std::optional<std::vector<std::uint8_t>> publicKeyDerOf(X509* cert) {
    std::optional<std::vector<std::uint8_t>> key;
    if (EVP_PKEY* pk = X509_get0_pubkey(cert)) {
        int n = i2d_PUBKEY(pk, nullptr);
        if (n > 0) {
            key.emplace(static_cast<std::size_t>(n));
            unsigned char* out = key->data();
            i2d_PUBKEY(pk, &out);
        }
    }
    return key;
}

}  // namespace

namespace httptransfer {

// The next request of a redirect: the Location target, POST as GET after
// 301, 302 and 303 (any method but HEAD after 303), body dropped then.
std::optional<HttpRequest> Transfer::askRedirect(HttpResponse& redirect) {
    HttpRequest next = request_;
    next.url = redirectURL_;
    const long status = redirect.statusCode;
    if ((status == 303 && next.method != "HEAD") || ((status == 301 || status == 302) && next.method == "POST")) {
        next.method = "GET";
        next.body.clear();
    }
    if (!hasRedirectHook()) {
        // A hop followed here in place of curl, as curl follows it: the
        // credentials and cookies given for one origin are not sent to another.
        if (originOf(next.url) != originOf(request_.url)) {
            next.username.clear();
            next.password.clear();
            std::erase_if(next.headers, [](const auto& header) {
                return asciiEqualsIgnoringCase(header.first, "Authorization") ||
                       asciiEqualsIgnoringCase(header.first, "Cookie");
            });
        }
        heldBody_.clear();
        return next;
    }
    HttpResponse head;
    head.statusCode = redirect.statusCode;
    head.statusText = redirect.statusText;
    head.headers = redirect.headers;
    head.effectiveURL = redirect.effectiveURL;
    std::optional<HttpRequest> answer;
    askSync([&] { answer = callbacks_.onRedirect(head, std::move(next)); });
    if (!answer) {
        // The redirect response is the final one: its head and body go out as usual.
        if (!callbacks_.onData) {
            redirect.body = std::move(heldBody_);
        } else {
            sendHeadOnce(&redirect);
            if (!heldBody_.empty()) {
                auto chunk = std::make_shared<std::vector<std::uint8_t>>(std::move(heldBody_));
                deliver([chunk](Transfer& self) { self.callbacks_.onData(chunk->data(), chunk->size()); });
            }
        }
    }
    heldBody_.clear();
    return answer;
}

// A 3xx that turned out to have no Location: hands over its head and body.
void Transfer::releaseHeldRedirect() {
    if (!callbacks_.onData) {
        body_ = std::move(heldBody_);
        return;
    }
    sendHeadOnce();
    if (!heldBody_.empty()) {
        auto chunk = std::make_shared<std::vector<std::uint8_t>>(std::move(heldBody_));
        deliver([chunk](Transfer& self) { self.callbacks_.onData(chunk->data(), chunk->size()); });
    }
    heldBody_.clear();
}

int Transfer::verifyServerTrust(X509_STORE_CTX* store, void* self) {
    auto* t = static_cast<Transfer*>(self);
    ServerTrust trust;
    trust.host = t->currentHost();
    if (X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(store); param && !trust.host.empty()) {
        if (X509_VERIFY_PARAM_set1_ip_asc(param, trust.host.c_str()) != 1)
            X509_VERIFY_PARAM_set1_host(param, trust.host.c_str(), trust.host.size());
    }
    const bool verified = X509_verify_cert(store) == 1;
    const int error = X509_STORE_CTX_get_error(store);
    trust.trusted = verified;
    if (!verified) trust.failure = X509_verify_cert_error_string(error);
    STACK_OF(X509)* chain = verified ? X509_STORE_CTX_get0_chain(store) : X509_STORE_CTX_get0_untrusted(store);
    std::vector<X509*> certs;
    if (chain)
        for (int i = 0; i < sk_X509_num(chain); ++i) certs.push_back(sk_X509_value(chain, i));
    if (certs.empty())
        if (X509* leaf = X509_STORE_CTX_get0_cert(store)) certs.push_back(leaf);
    for (X509* cert : certs) {
        trust.certificates.push_back(derOf(cert));
        trust.publicKeys.push_back(publicKeyDerOf(cert).value_or(std::vector<std::uint8_t>{}));
    }
    bool proceed = false;
    t->askSync([&] { proceed = t->callbacks_.onServerTrust(trust); });
    if (proceed) {
        X509_STORE_CTX_set_error(store, X509_V_OK);
        return 1;
    }
    X509_STORE_CTX_set_error(store, verified ? X509_V_ERR_APPLICATION_VERIFICATION : error);
    return 0;
}

std::vector<std::uint8_t> Transfer::derOf(X509* cert) {
    std::vector<std::uint8_t> der;
    int n = i2d_X509(cert, nullptr);
    if (n <= 0) return der;
    der.resize(static_cast<std::size_t>(n));
    unsigned char* out = der.data();
    i2d_X509(cert, &out);
    return der;
}

CURLcode Transfer::onSslContext(CURL*, void* sslContext, void* self) {
    auto* ctx = static_cast<SSL_CTX*>(sslContext);
    // The hook decides: a refused chain must end the handshake whatever
    // curl's own verification mode is.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(ctx, &Transfer::verifyServerTrust, self);
    return CURLE_OK;
}

// A URL's scheme, host and port, lower-cased; "" when it does not parse.
std::string Transfer::originOf(const std::string& url) {
    std::string origin;
    if (CURLU* u = curl_url()) {
        char* scheme = nullptr;
        char* host = nullptr;
        char* port = nullptr;
        if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK && scheme && host && port)
            origin = asciiLower(std::string(scheme) + "://" + host + ":" + port);
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
        curl_url_cleanup(u);
    }
    return origin;
}

// The host of the request under way (brackets of an IPv6 literal dropped).
std::string Transfer::currentHost() const {
    std::string host;
    if (CURLU* u = curl_url()) {
        char* h = nullptr;
        if (curl_url_set(u, CURLUPART_URL, request_.url.c_str(), 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h)
            host = h;
        curl_free(h);
        curl_url_cleanup(u);
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return host;
}

}  // namespace httptransfer

std::optional<std::vector<std::uint8_t>> certificatePublicKey(const std::vector<std::uint8_t>& der) {
    const unsigned char* in = der.data();
    X509* cert = d2i_X509(nullptr, &in, static_cast<long>(der.size()));
    if (!cert) return std::nullopt;
    auto key = publicKeyDerOf(cert);
    X509_free(cert);
    return key;
}

}  // namespace platform
