#pragma once
// The object that carries protocol methods implemented by page script: each
// native call of such a method is sent to the page's callback through the
// bridge plugin, which it does not keep alive.
#include <memory>
#include <string>

#include "host/PGObject.hpp"

class PGInvocation;

class JSImplements : public PGObject {
public:
    JSImplements() = default;
    ~JSImplements() override { callbackID.clear(); }

    std::weak_ptr<PGInvocation> bridge;
    std::string callbackID;

    static std::shared_ptr<JSImplements> make(const std::string& callbackID, std::weak_ptr<PGInvocation> bridge);
};
