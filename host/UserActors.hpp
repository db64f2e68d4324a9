#pragma once
// Plays the user on what is presented: each actor knows one kind of thing on
// screen (dialogs, toasts, pickers, waiting views, previews...), lists what
// it shows and acts on it (tap, type, pick, select, long-press, dismiss).
// The "user" script line and tests reach every actor through this registry.
// Main thread only.
//
// A user line is a JSON object {"user": ACTION, ...}:
//   "tap"        {"title": text} or {"index": n}: a button or row
//   "type"       {"text": text}: into the first text field shown
//   "pick"       {"date": "yyyy/MM/dd HH:mm:ss"} or {"row": n, "column": n}
//   "select"     {"row": n, "column": n}: a row of a list
//   "long-press" {"index": n}: an item (preview images)
//   "dismiss"    closes what is shown without choosing
// An optional "kind" limits the line to actors showing that kind.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace host {

class UserActors {
public:
    // What the actor has on screen: an array of {"kind", ...} descriptions
    // (empty when nothing).
    using Inspect = std::function<nlohmann::json()>;
    // Acts on a user line; the description {"kind", "title", "message",
    // "buttons" or "rows", ...} of what was acted on, or nullopt when the
    // line does not match anything the actor shows.
    using Act = std::function<std::optional<nlohmann::json>(const nlohmann::json& line)>;

    // Adds an actor; one with the same name is replaced. Actors are asked
    // in the order added, the latest first (what opened last is on top).
    static void add(const std::string& name, Inspect inspect, Act act);
    static void remove(const std::string& name);

    // Everything on screen, by actor, in asking order.
    static nlohmann::json inspect();
    // Runs a line through the actors until one acts: {"user": line["user"],
    // "presented": description}, or nullopt when nothing matched.
    static std::optional<nlohmann::json> act(const nlohmann::json& line);

    // The names of the actors, in asking order.
    static std::vector<std::string> names();

    // Names on a listed entry the page call it answers ("callbackId", and
    // "callbackIds" when the call answers on several ids); nothing when it
    // answers none.
    static void nameCall(nlohmann::json& entry, const std::vector<std::string>& callbackIds);
};

}  // namespace host
