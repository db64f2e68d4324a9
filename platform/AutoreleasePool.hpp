#pragma once
// Objects handed out by method thunks, kept alive until the caller takes them.
#include <cstddef>

#include "platform/Object.hpp"

namespace platform {

// Method thunks return objects as plain `Object*`. An object made inside a
// call and owned by nobody else is handed to the current thread's
// autorelease pool, which keeps it alive until the pool drains; the caller
// takes its own reference (`retained`) before that.
Object* autorelease(Id obj);
// A shared reference to an object held elsewhere; empty for nullptr or an
// object no longer owned by anybody.
Id retained(Object* obj);

class AutoreleasePool {
public:
    AutoreleasePool();
    ~AutoreleasePool();
    AutoreleasePool(const AutoreleasePool&) = delete;
    AutoreleasePool& operator=(const AutoreleasePool&) = delete;

private:
    std::size_t depth_;
};

}  // namespace platform
