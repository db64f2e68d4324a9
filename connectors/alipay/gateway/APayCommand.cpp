/*
 * Turns a gateway reply's command text into one JSON command and stores what the reply carries
 * along the way. processDataWithJson stores the end code, then commandOf digs out the text,
 * analyseJSCommand splits it at semicolons and processJSCommand parses each part, taking quoted
 * arguments as the odd-numbered pieces of a split at single quotes. Calling commandOf directly
 * skips the end code but still stores a tid update it meets. No state is kept here: it goes to
 * UserDefaults and APDeviceTidStore.
 */
#include "connectors/alipay/gateway/APayCommand.hpp"

#include <string_view>
#include <vector>

#include "APSecSecuritySDK/Sources/common/ASSJsonWrapper.hpp"
#include "connectors/alipay/OrderText.hpp"
#include "connectors/alipay/gateway/APDeviceTidStore.hpp"
#include "platform/Crypto.hpp"
#include "platform/UserDefaults.hpp"

namespace alipay {

namespace {

using nlohmann::json;

// The JSON object a Base64 text holds, if any.
std::optional<json> objectFromBase64(const std::string& text) {
    // When either decoding step fails, processJSCommand leaves out "ap_h5_options" and keeps the
    // rest of the command.
    auto data = platform::crypto::base64Decode(text);
    if (!data) return std::nullopt;
    auto value = apsec::ASSJsonWrapper::convertoDictionaryWithJsonData(*data);
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}

// The pointer leads into the object, so it holds only while that object lives unchanged. A
// non-object gives null, which lets commandOf walk down a reply of any shape.
const json* member(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

}  // namespace

std::optional<json> APayCommand::processDataWithJson(const std::optional<json>& result) {
    if (!result || !result->is_object()) return std::nullopt;
    if (const json* endCode = member(*result, "end_code"); endCode && endCode->is_string() &&
                                                             !endCode->get_ref<const std::string&>().empty()) {
        auto& defaults = platform::UserDefaults::standardUserDefaults();
        defaults.setObject(*endCode, kEndCodeKey);
        defaults.synchronize();
    }
    return commandOf(result);
}

std::optional<json> APayCommand::commandOf(const std::optional<json>& result) {
    if (!result || !result->is_object()) return std::nullopt;
    const json* form = member(*result, "form");
    const json* onload = form ? member(*form, "onload") : nullptr;
    const json* name = onload ? member(*onload, "name") : nullptr;
    if (!name || !name->is_string()) return std::nullopt;
    return analyseJSCommand(name->get<std::string>());
}

std::optional<json> APayCommand::analyseJSCommand(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::optional<json> answer;
    for (const auto& part : ordertext::splitAll(*text, ";")) {
        auto parsed = processJSCommand(part);
        if (!parsed) continue;
        const std::string command = (*parsed)["command"];
        // Leaves the answer alone, so a tid update before or after a payment command does not
        // replace it.
        if (command == "update_tid") {
            APDeviceTidStore::saveTid((*parsed)["tid"], (*parsed)["client_key"]);
        } else if (command == "aliminipayauth" || command == "safepay" || command == "wappay" || command == "h5pay") {
            answer = std::move(parsed);
        } else if (command == "confirm") {
            // An action that parses becomes a dictionary and one that does not stays text, so a
            // reader of confirm_param must expect both. Parsing goes one level down: an action
            // that is itself a confirmation keeps its own actions as text.
            json param = (*parsed)["confirm_param"];
            for (const char* action : {"ok_action", "cancel_action"}) {
                if (auto inner = processJSCommand(param[action].get<std::string>())) param[action] = std::move(*inner);
            }
            answer = json{{"command", "confirm"}, {"confirm_param", std::move(param)}};
        }
    }
    // Still none when the text held only tid updates, parts that did not parse, or an exit or
    // download outside a confirmation.
    return answer;
}

std::optional<json> APayCommand::processJSCommand(const std::string& command) {
    if (command.starts_with("js://update")) {
        const auto parts = ordertext::splitAll(std::string_view(command).substr(10), "'");
        if (parts.size() != 7) return std::nullopt;
        return json{{"command", "update_tid"}, {"tid", parts[3]}, {"client_key", parts[5]}};
    }
    if (command.starts_with("js://wappay")) {
        const auto parts = ordertext::splitAll(std::string_view(command).substr(10), "'");
        // Two quoted arguments make five pieces and one makes three; any other count is malformed.
        if (parts.size() == 5) return json{{"command", "wappay"}, {"url", parts[1]}, {"params", parts[3]}};
        if (parts.size() == 3) return json{{"command", "wappay"}, {"url", parts[1]}};
        return std::nullopt;
    }
    if (command.starts_with("js://confirm")) {
        const auto parts = ordertext::splitAll(command, "'");
        if (parts.size() != 13) return std::nullopt;
        return json{{"command", "confirm"},
                    {"confirm_param",
                     {{"title", parts[1]},
                      {"message", parts[3]},
                      {"ok", parts[5]},
                      {"cancel", parts[7]},
                      {"ok_action", parts[9]},
                      {"cancel_action", parts[11]}}}};
    }
    if (command.starts_with("js://exit")) return json{{"command", "exit"}};
    if (command.starts_with("js://download")) {
        const auto parts = ordertext::splitAll(command, "(");
        const std::string url =
            parts.size() == 2 ? ordertext::splitAll(parts[1], ")")[0] : std::string(kWalletAppStorePage);
        return json{{"command", "download"}, {"url", url}};
    }
    if (command.starts_with("loc:openweb")) {
        const auto parts = ordertext::splitAll(command, "'");
        // Two pieces are enough for the address. The title needs a fourth piece and the Base64
        // options a sixth, so later arguments may be missing without losing the command.
        if (parts.size() < 2) return std::nullopt;
        json out{{"command", "h5pay"}, {"url", parts[1]}};
        if (parts.size() >= 4) {
            json params{{"title", parts[3]}};
            if (parts.size() >= 6) {
                if (auto options = objectFromBase64(parts[5])) params["ap_h5_options"] = std::move(*options);
            }
            out["params"] = std::move(params);
        }
        return out;
    }
    return std::nullopt;
}

}  // namespace alipay
