/*
 * Estimates a JSON value's memory by visiting its nodes from an explicit stack, so deep nesting
 * uses heap space and not call stack.
 */
#include "platform/BoundedRecord.hpp"

namespace platform {

std::size_t approximateBytes(const nlohmann::json& value) {
    constexpr std::size_t kPerNode = sizeof(nlohmann::json);
    std::size_t total = 0;
    std::vector<const nlohmann::json*> pending{&value};
    while (!pending.empty()) {
        const nlohmann::json* v = pending.back();
        pending.pop_back();
        total += kPerNode;
        if (v->is_string()) {
            total += v->get_ref<const std::string&>().size();
        } else if (v->is_object()) {
            for (auto it = v->begin(); it != v->end(); ++it) {
                // The key is charged one node here and its value another when popped, so {"a":1}
                // measures 3 * kPerNode + 1.
                total += it.key().size() + kPerNode;
                pending.push_back(&it.value());
            }
        } else if (v->is_array()) {
            for (const auto& child : *v) pending.push_back(&child);
        } else if (v->is_binary()) {
            total += v->get_binary().size();
        }
    }
    return total;
}

}  // namespace platform
