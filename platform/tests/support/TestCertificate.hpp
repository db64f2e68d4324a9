#pragma once
// A throw-away self-signed certificate for loopback TLS servers: it names
// 127.0.0.1 and doubles as the test's trust anchor (give `pemPath` as a
// request's CA file). Made with the openssl tool; `ok()` is false when the
// tool is missing.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qvtest {

class TestCertificate {
public:
    TestCertificate(const std::filesystem::path& dir, const std::string& name) {
        pemPath = (dir / (name + "-cert.pem")).string();
        keyPath = (dir / (name + "-key.pem")).string();
        derPath = (dir / (name + ".cer")).string();
        const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                                 "-addext subjectAltName=IP:127.0.0.1 -keyout '" + keyPath + "' -out '" + pemPath +
                                 "' >/dev/null 2>&1";
        const std::string toDer = "openssl x509 -in '" + pemPath + "' -outform der -out '" + derPath + "' >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0 || std::system(toDer.c_str()) != 0) return;
        std::ifstream in(derPath, std::ios::binary);
        der.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool ok() const { return !der.empty(); }

    std::string pemPath;
    std::string keyPath;
    std::string derPath;             // the certificate as DER, in a ".cer" file
    std::vector<std::uint8_t> der;
};

}  // namespace qvtest
