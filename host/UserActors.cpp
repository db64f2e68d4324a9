/*
 * Keeps one process-wide list of actors, newest last, and runs listings and user lines over it.
 * Changes lock the list; the askers walk a copy taken under the same lock, newest first, and call
 * the actors with the lock released. An actor may therefore add or remove others meanwhile, while
 * the pass under way goes on with its copy.
 */
#include "host/UserActors.hpp"

#include <algorithm>
#include <mutex>

namespace host {

namespace {
struct Actor {
    std::string name;
    UserActors::Inspect inspect;
    UserActors::Act act;
};

// Kept behind a lock: actors register from any module's set-up.
std::mutex& actorsMutex() {
    // Allocated and never freed, as the list below is, so both can still be used by static
    // destructors at exit.
    static auto* m = new std::mutex();
    return *m;
}
std::vector<Actor>& actors() {
    static auto* v = new std::vector<Actor>();
    return *v;
}

// A snapshot, newest first, so actors may act (and register) freely.
std::vector<Actor> askingOrder() {
    std::lock_guard lock(actorsMutex());
    std::vector<Actor> copy(actors().rbegin(), actors().rend());
    return copy;
}
}  // namespace

void UserActors::add(const std::string& name, Inspect inspect, Act act) {
    std::lock_guard lock(actorsMutex());
    auto& v = actors();
    // Erasing before appending moves a replaced actor to the newest place: after adding a, b and a
    // again, the order of asking is a, b.
    v.erase(std::remove_if(v.begin(), v.end(), [&](const Actor& a) { return a.name == name; }), v.end());
    v.push_back(Actor{name, std::move(inspect), std::move(act)});
}

void UserActors::remove(const std::string& name) {
    std::lock_guard lock(actorsMutex());
    auto& v = actors();
    v.erase(std::remove_if(v.begin(), v.end(), [&](const Actor& a) { return a.name == name; }), v.end());
}

nlohmann::json UserActors::inspect() {
    nlohmann::json all = nlohmann::json::array();
    for (const auto& a : askingOrder()) {
        if (!a.inspect) continue;
        nlohmann::json shown = a.inspect();
        if (!shown.is_array()) continue;
        for (auto& item : shown) all.push_back(std::move(item));
    }
    return all;
}

std::optional<nlohmann::json> UserActors::act(const nlohmann::json& line) {
    if (!line.is_object()) return std::nullopt;
    for (const auto& a : askingOrder()) {
        if (!a.act) continue;
        // The first actor to return a description ends the search, so older ones do not see the
        // line.
        if (auto presented = a.act(line)) {
            // A const JSON object may not be indexed by a missing key, hence the check; the answer
            // then carries null.
            nlohmann::json answer = {{"user", line.contains("user") ? line["user"] : nlohmann::json()},
                                     {"presented", std::move(*presented)}};
            return answer;
        }
    }
    return std::nullopt;
}

void UserActors::nameCall(nlohmann::json& entry, const std::vector<std::string>& callbackIds) {
    if (callbackIds.empty()) return;
    entry["callbackId"] = callbackIds.front();
    if (callbackIds.size() > 1) entry["callbackIds"] = callbackIds;
}

std::vector<std::string> UserActors::names() {
    std::vector<std::string> out;
    for (const auto& a : askingOrder()) out.push_back(a.name);
    return out;
}

}  // namespace host
