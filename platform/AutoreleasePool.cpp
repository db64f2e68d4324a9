#include "platform/AutoreleasePool.hpp"

#include <algorithm>
#include <iterator>
#include <vector>

namespace platform {

namespace {
// Objects waiting for the innermost pool of this thread to drain. Without a
// pool the object stays until the thread's next pool drains (or it exits).
thread_local std::vector<Id> t_pending;
}  // namespace

Object* autorelease(Id obj) {
    Object* raw = obj.get();
    if (obj) t_pending.push_back(std::move(obj));
    return raw;
}

Id retained(Object* obj) { return obj ? obj->weak_from_this().lock() : nullptr; }

AutoreleasePool::AutoreleasePool() : depth_(t_pending.size()) {}

AutoreleasePool::~AutoreleasePool() {
    // Drained from a moved-out batch: destructors may autorelease again.
    std::vector<Id> batch(std::make_move_iterator(t_pending.begin() + static_cast<std::ptrdiff_t>(std::min(depth_, t_pending.size()))),
                          std::make_move_iterator(t_pending.end()));
    t_pending.resize(std::min(depth_, t_pending.size()));
    batch.clear();
}

}  // namespace platform
