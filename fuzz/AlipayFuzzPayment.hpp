// Shared by the Alipay payment fuzz targets: a broken expectation aborts the
// run, and a router that asks the gateway for nothing after a delivery (the
// configuration refresh each delivery starts would otherwise send a request
// on every input).
#pragma once

#include <cstdlib>

#include "connectors/alipay/APayRoute.hpp"

namespace alipayfuzz {

inline void require(bool condition) {
    if (!condition) std::abort();
}

class QuietRoute : public alipay::APayRoute {
public:
    void refreshConfig() override {}
};

}  // namespace alipayfuzz
