#pragma once
#include <string>

namespace platform {

// A method: selector, type encoding and the call thunk. The thunk is a plain
// C function whose first two parameters are the receiver (Object*) and the
// selector (const char*), followed by the parameters the encoding declares.
struct MethodInfo {
    std::string selector;
    std::string types;
    void* imp = nullptr;
};

}  // namespace platform
