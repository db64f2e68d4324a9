/*
 * Lets a scripted user see and operate the document choosers on screen. It registers two functions
 * under one kind: the first lists the presented choosers as JSON, the second carries out a user
 * line on the last of them. The second returns the description of the chooser it acted on, or
 * nothing when the line is not for it or cannot be carried out.
 */
#include "plugins/files_media/DocumentPickerActor.hpp"

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/UserActors.hpp"
#include "platform/DocumentPicker.hpp"

using nlohmann::json;

namespace {

constexpr const char* kDocumentPickerKind = "documentPicker";

json describeDocumentPicker(const platform::UIDocumentPickerViewController& picker) {
    return json{{"kind", kDocumentPickerKind},
                {"types", picker.documentTypes()},
                {"multiple", picker.allowsMultipleSelection},
                {"frame", picker.pageFrameID}};
}

// The paths of a pick line: a non-empty array of texts, or nothing.
std::optional<std::vector<std::string>> pickedFiles(const json& line) {
    auto files = line.find("files");
    if (files == line.end() || !files->is_array() || files->empty()) return std::nullopt;
    std::vector<std::string> paths;
    for (const auto& f : *files) {
        // One entry that is not text rejects the whole line, so a pick is never carried out in
        // part.
        if (!f.is_string()) return std::nullopt;
        paths.push_back(f.get<std::string>());
    }
    return paths;
}

}  // namespace

void registerDocumentPickerActor() {
    host::UserActors::add(
        kDocumentPickerKind,
        [] {
            json all = json::array();
            for (const auto& p : platform::UIDocumentPickerViewController::presented())
                all.push_back(describeDocumentPicker(*p));
            return all;
        },
        [](const json& line) -> std::optional<json> {
            auto user = line.find("user");
            if (user == line.end() || !user->is_string()) return std::nullopt;
            // The kind may be left out; a line that names a different kind is left alone.
            if (auto kind = line.find("kind"); kind != line.end() && *kind != kDocumentPickerKind) return std::nullopt;
            auto shown = platform::UIDocumentPickerViewController::presented();
            if (shown.empty()) return std::nullopt;
            auto picker = shown.back();
            // Described before acting, so the result shows the chooser as it was when the user
            // touched it.
            json described = describeDocumentPicker(*picker);
            if (*user == "dismiss") {
                picker->cancel();
                return described;
            }
            if (*user != "pick") return std::nullopt;
            auto files = pickedFiles(line);
            // Returns before the chooser is touched, so a pick without usable files leaves it
            // waiting.
            if (!files) return std::nullopt;
            picker->pickDocuments(*files);
            described["files"] = *files;
            return described;
        });
}
