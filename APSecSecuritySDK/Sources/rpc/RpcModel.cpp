/*
 * Keeps a model class's property list in the runtime class's own attachment map under one fixed
 * key. The lookup casts the stored pointer back unchecked, so only an RpcModelDescriptor may sit
 * under that key.
 */
#include "APSecSecuritySDK/Sources/rpc/RpcModel.hpp"

namespace apsec {

namespace {
constexpr const char* kAttachment = "apsec.rpc.properties";
}

const RpcModelDescriptor* rpcModelDescriptor(const platform::ClassInfo* cls) {
    if (!cls) return nullptr;
    auto it = cls->attachments.find(kAttachment);
    if (it == cls->attachments.end()) return nullptr;
    return static_cast<const RpcModelDescriptor*>(it->second.get());
}

void attachRpcModelDescriptor(platform::ClassInfo* cls, RpcModelDescriptor descriptor) {
    if (!cls) return;
    cls->attachments[kAttachment] = std::make_shared<RpcModelDescriptor>(std::move(descriptor));
}

}  // namespace apsec
