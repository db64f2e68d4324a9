/*
 * Registers the "render" script line, which turns a native view into a PNG file. The view is
 * looked up by id in the first app's window and asked for its pixels, which go to writeScriptPng
 * to check the path and write the file. The result line is printed only after the file is written.
 */
#include "app/NativeViewDriverLines.hpp"

#include "app/ScriptFiles.hpp"
#include "host/HeadlessDriver.hpp"
#include "host/PGNativeView.hpp"
#include "host/SLVCore.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVCoreAppWindow.hpp"

using nlohmann::json;

void registerNativeViewDriverLines() {
    HeadlessDriver::addLineKind(
        "render",
        R"(a view:        {"render": "view id", "file": "_doc/view.png"}   writes what the native view
                 shows as a PNG to a script path the page may write; prints
                 {"render": id, "file": ..., "width", "height", "bytes"})",
        [](HeadlessDriver& d, json& line) {
            const json& id = line["render"];
            auto fileIt = line.find("file");
            if (!id.is_string() || fileIt == line.end() || !fileIt->is_string()) {
                d.fail("a render line needs a view id string and a \"file\" script path");
                return false;
            }
            auto ctx = SLVCore::Instance().appManager().getFirstApp();
            // With no app running the view is null, and the cast also gives null for a view that
            // is not a PGNativeView, so these cases end in the same message.
            auto view = ctx ? std::dynamic_pointer_cast<PGNativeView>(
                                  ctx->appWindow().getNativeViewById(id.get<std::string>()))
                            : nullptr;
            if (!view) {
                d.fail("no native view with id " + id.get<std::string>());
                return false;
            }
            const std::string file = fileIt->get<std::string>();
            auto pixels = view->render();
            // This text stands when render gives no pixels; writeScriptPng replaces it when it
            // fails itself.
            std::string error = "could not write " + file;
            auto bytes = pixels ? writeScriptPng(file, *pixels, error) : std::nullopt;
            if (!bytes) {
                d.fail(error);
                return false;
            }
            // pixels can be dereferenced here, because bytes is set only when there were pixels.
            d.writeLine({{"render", id},
                         {"file", file},
                         {"width", pixels->width},
                         {"height", pixels->height},
                         {"bytes", *bytes}});
            return true;
        });
}
