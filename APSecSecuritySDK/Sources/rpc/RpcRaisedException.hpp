#pragma once
// An exception raised inside the RPC stack (decoder, client, interceptors):
// a name ("NSClassCastExpcetion", "NSInvalidArgumentException", ...) and a
// reason. It never leaves the component: the layer that calls the raising
// code catches it and turns it into an error value.
#include <stdexcept>
#include <string>

namespace apsec {

class RpcRaisedException : public std::runtime_error {
public:
    RpcRaisedException(std::string name, std::string reason)
        : std::runtime_error(reason), name_(std::move(name)), reason_(std::move(reason)) {}
    const std::string& name() const { return name_; }
    const std::string& reason() const { return reason_; }
    // What an error built from the exception carries as its reason.
    const std::string& description() const { return reason_; }

private:
    std::string name_;
    std::string reason_;
};

}  // namespace apsec
