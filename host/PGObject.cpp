#include "host/PGObject.hpp"

#include <atomic>

#include "platform/Crypto.hpp"

std::string PGObject::genUUID(const std::string& prefix) {
    std::string id = platform::crypto::uuidString();
    if (id.empty()) {
        // No random source: still distinct within the run.
        static std::atomic<unsigned long long> next{1};
        id = "LOCAL-" + std::to_string(next++);
    }
    return prefix + id;
}
