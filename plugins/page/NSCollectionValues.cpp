// Holding and releasing the items of arrays and dictionaries.
#include <unordered_set>
#include <utility>
#include <vector>

#include "plugins/page/NSArrayValue.hpp"
#include "plugins/page/NSDictionaryValue.hpp"
#include "plugins/page/PGInvocationClasses.hpp"

using platform::Id;
using platform::Object;

namespace {

// Items of containers being destroyed on this thread. Only the outermost
// destruction drains it, so nested containers are released one after the
// other instead of one inside the other's destructor.
thread_local std::vector<Id>* t_releasing = nullptr;

void releaseItems(std::vector<Id>& items) noexcept {
    if (items.empty()) return;
    if (t_releasing) {
        for (auto& item : items) t_releasing->push_back(std::move(item));
        items.clear();
        return;
    }
    std::vector<Id> pending = std::move(items);
    t_releasing = &pending;
    while (!pending.empty()) {
        Id last = std::move(pending.back());
        pending.pop_back();
        last.reset();   // may add the items of `last` to `pending`
    }
    t_releasing = nullptr;
}

}  // namespace

NSArrayValue::~NSArrayValue() { releaseItems(items); }

NSDictionaryValue::~NSDictionaryValue() {
    std::vector<Id> values;
    values.reserve(items.size());
    for (auto& entry : items) values.push_back(std::move(entry.second));
    items.clear();
    releaseItems(values);
}

namespace reflection {

bool wouldHoldItself(const Object* container, const Object* item) {
    if (!container || !item) return false;
    std::vector<const Object*> stack{item};
    std::unordered_set<const Object*> seen;
    while (!stack.empty()) {
        const Object* o = stack.back();
        stack.pop_back();
        if (o == container) return true;
        if (!o || !seen.insert(o).second) continue;
        if (const auto* a = dynamic_cast<const NSArrayValue*>(o)) {
            for (const auto& i : a->items) stack.push_back(i.get());
        } else if (const auto* d = dynamic_cast<const NSDictionaryValue*>(o)) {
            for (const auto& [key, value] : d->items) stack.push_back(value.get());
        }
    }
    return false;
}

}  // namespace reflection
