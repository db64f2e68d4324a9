/*
 * Lets a driver see and finish system share sheets through JSON. registerShareSheetActor adds two
 * callbacks to the host's user actors: one lists the sheets on screen, the other reads a line and
 * finishes the first of them. Both describe a sheet through describeShareSheet, and nullopt means
 * that the line finished nothing.
 */
#include "plugins/commerce/share/ShareSheetActor.hpp"

#include "host/UserActors.hpp"
#include "platform/ShareSheet.hpp"

using nlohmann::json;

json describeShareSheet(const platform::UIActivityViewController& sheet) {
    json items = json::array();
    for (const auto& item : sheet.activityItems()) {
        json d{{"kind", item.kindName()}};
        if (item.kind == platform::ActivityItem::Kind::Image) {
            d["width"] = item.width;
            d["height"] = item.height;
        } else {
            d[item.kind == platform::ActivityItem::Kind::URL ? "url" : "text"] = item.text;
        }
        items.push_back(std::move(d));
    }
    return json{{"kind", "shareSheet"}, {"items", std::move(items)}, {"frame", sheet.pageFrameID}};
}

void registerShareSheetActor() {
    host::UserActors::add(
        "shareSheet",
        [] {
            json all = json::array();
            for (const auto& s : platform::UIActivityViewController::sheetsOnScreen())
                all.push_back(describeShareSheet(*s));
            return all;
        },
        [](const json& line) -> std::optional<json> {
            auto user = line.find("user");
            if (user == line.end() || !user->is_string()) return std::nullopt;
            bool completed = false;
            if (*user == "shareSheet") {
                auto c = line.find("completed");
                if (c == line.end() || !c->is_boolean()) return std::nullopt;
                completed = c->get<bool>();
            } else if (*user == "dismiss") {
                auto kind = line.find("kind");
                // A dismiss can be aimed at something other than a share sheet, so the kind must
                // match. completed stays false, which finishes the sheet as cancelled.
                if (kind == line.end() || *kind != "shareSheet") return std::nullopt;
            } else {
                return std::nullopt;
            }
            auto sheets = platform::UIActivityViewController::sheetsOnScreen();
            if (sheets.empty()) return std::nullopt;
            // Described before finish is called, so the result shows the sheet as it stood on
            // screen, with the outcome added afterwards.
            json shown = describeShareSheet(*sheets.front());
            if (!sheets.front()->finish(completed)) return std::nullopt;
            shown["completed"] = completed;
            return shown;
        });
}
