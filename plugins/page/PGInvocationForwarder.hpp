#pragma once
// Native entry points that carry calls from native code back to page script:
// the forwarder behind protocol methods implemented in script, and the native
// blocks made for script callbacks. Native code may call either from any
// thread; the page hears of the call on the main queue, through the bridge,
// which neither keeps alive.
#include <cstddef>
#include <memory>
#include <string>

#include "platform/Block.hpp"
#include "platform/MethodSignature.hpp"

class PGInvocation;

namespace reflection {

// The forwarder for protocol methods of the type encoding `types` (return
// type, receiver "@", selector ":", parameters). One native function per
// distinct encoding is made and kept for the process, shared by every
// selector of every class; nullptr when `types` cannot be a method's.
//
// Called on a JSImplements object, it sends {"method": selector,
// "arguments": descriptions} as a kept success result to the object's
// callback id; on any other receiver it does nothing. It returns the zero
// value of the return type.
void* protocolForwarder(const std::string& types);
// How many forwarders exist.
std::size_t protocolForwarderCount();

// A native block of `signature` (which starts with the block receiver "@?")
// that sends, for each call, the array of its argument descriptions as a
// kept success result to `callbackId` through `bridge`; nullptr when the
// signature is not a block's.
std::shared_ptr<platform::Block> scriptBlock(std::shared_ptr<const platform::MethodSignature> signature,
                                             std::weak_ptr<PGInvocation> bridge, std::string callbackId);

}  // namespace reflection
