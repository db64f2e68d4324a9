// The user's hands on native views. A line names the view by "view" (its
// view id, else its JS id) and acts only on a view that is shown:
//   {"user": "tap", "kind": "nview", "view": id, "x": n, "y": n}
//       a click at (x, y) in the view's points (its centre by default),
//       sent to the pages listening for "click"
//   {"user": "type", "kind": "nview", "view": id, "input": control id, "text": text}
//       focuses the input field and gives it the text
#include "plugins/nativeui/NativeViewActors.hpp"

#include <cmath>
#include <optional>
#include <vector>

#include "host/PGNativeView.hpp"
#include "host/SLVCore.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVCoreAppWindow.hpp"
#include "host/UserActors.hpp"

using nlohmann::json;

namespace {

std::string viewLineText(const json& line, const char* key) {
    auto it = line.find(key);
    return it != line.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool isShown(const PGNativeView& view) { return view.superview() && !view.hidden; }

std::shared_ptr<PGNativeView> shownView(const std::string& id) {
    if (id.empty()) return nullptr;
    for (const auto& app : SLVCore::Instance().appManager().apps()) {
        auto& window = app->appWindow();
        auto view = std::dynamic_pointer_cast<PGNativeView>(window.getNativeViewById(id));
        if (!view) view = std::dynamic_pointer_cast<PGNativeView>(window.getNativeViewByJSId(id));
        if (view && isShown(*view)) return view;
    }
    return nullptr;
}

json describeView(const PGNativeView& view) {
    json inputs = json::array();
    for (const auto& [id, input] : view.inputs())
        inputs.push_back({{"id", id}, {"text", input->text()}, {"focus", input->hasFocus()}});
    return {{"kind", "nview"}, {"id", view.viewUUID}, {"jsId", view.viewName}, {"inputs", inputs}, {"frame", view.pageFrameID}};
}

// A finite coordinate of the line, else `fallback`.
double coordinate(const json& line, const char* key, double fallback) {
    auto it = line.find(key);
    if (it == line.end() || !it->is_number()) return fallback;
    const double v = it->get<double>();
    return std::isfinite(v) ? v : fallback;
}

std::optional<json> act(const json& line) {
    if (auto k = line.find("kind"); k != line.end() && *k != "nview") return std::nullopt;
    auto view = shownView(viewLineText(line, "view"));
    if (!view) return std::nullopt;
    const std::string action = viewLineText(line, "user");
    if (action == "tap") {
        const double x = coordinate(line, "x", view->frame.size.width / 2);
        const double y = coordinate(line, "y", view->frame.size.height / 2);
        if (x < 0 || y < 0 || x > view->frame.size.width || y > view->frame.size.height) return std::nullopt;
        json described = describeView(*view);
        described["event"] = "click";
        described["delivered"] = view->fireEvent("click", {{"clientX", x},
                                                           {"clientY", y},
                                                           {"pageX", view->frame.origin.x + x},
                                                           {"pageY", view->frame.origin.y + y}});
        return described;
    }
    if (action == "type") {
        auto it = view->inputs().find(viewLineText(line, "input"));
        if (it == view->inputs().end()) return std::nullopt;
        for (const auto& [id, input] : view->inputs()) input->setFocus(input == it->second);
        it->second->setText(viewLineText(line, "text"));
        return describeView(*view);
    }
    return std::nullopt;
}

}  // namespace

void registerNativeViewActors() {
    host::UserActors::add(
        "nviews",
        [] {
            json all = json::array();
            for (const auto& app : SLVCore::Instance().appManager().apps()) {
                // The views shown in the window, walked top-down (bounded).
                std::vector<std::shared_ptr<platform::UIView>> stack{app->appWindow().view()};
                for (std::size_t visited = 0; !stack.empty() && visited < 10000; ++visited) {
                    auto v = stack.back();
                    stack.pop_back();
                    if (!v || v->hidden) continue;
                    if (auto view = std::dynamic_pointer_cast<PGNativeView>(v); view && !view->viewUUID.empty())
                        all.push_back(describeView(*view));
                    for (const auto& sub : v->subviews()) stack.push_back(sub);
                }
            }
            return all;
        },
        act);
}
