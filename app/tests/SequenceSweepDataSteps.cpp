// Steps of transfers, files, archives and storage.
#include "app/tests/SequenceSweep.hpp"


namespace sequence_sweep {

// Each function here returns a table of step kinds: a name, a feature group, a weight and a lambda
// that writes the script lines of one step. stepKinds() joins the tables, and makeSequence() keeps
// the kinds of the drawn groups, chooses among them by weight and runs the lambda. Lambdas add
// page calls with g.call, while repeatable() marks a line that makeSequence() copies into m.calls.
// Choices come from the seeded model, so adding, removing or reordering a draw or a table entry
// changes the sequence a seed gives.
std::vector<StepKind> networkSteps() {
    return {
        {"xhr", "network", 4,
         [](Gen& g) {
             // "/slow" answers after a second of real time: long runs only.
             static const char* const paths[] = {"/fast", "/cut", "/missing", "/slow"};
             // The one name x ties the step together: open and send act on it, the echo query
             // carries it, and requests keeps it for a later abort. The bound of below() is
             // exclusive, so short runs draw index 0 to 2 and cannot reach index 3.
             const std::string x = g.obj("x");
             // The server's text names the request it answers ("[x-5]").
             const std::string url = g_loopback + paths[g.m.below(g.longRun() ? 4 : 3)] + "?echo=" + x;
             g.call("XMLHttpRequest", "open", {x, g.m.coin() ? "GET" : "POST", url, nullptr, nullptr, 30000});
             // Both arms are wrapped in json on purpose: a bare "body" : nullptr would have the
             // type const char*, and the null would arrive as a null C string instead of a JSON
             // null.
             g.call("XMLHttpRequest", "send", {x, g.id("xhr"), g.m.coin() ? json("body") : json(nullptr)});
             g.repeatable();
             g.m.requests.emplace_back(x, g.frame);
         }},
        {"xhr abort", "network", 2,
         [](Gen& g) {
             // A step that adds no lines is dropped by makeSequence(), which draws another kind
             // for the same step number.
             if (g.m.requests.empty()) return;
             // The abort goes to the window that opened the request, not to the one drawn for this
             // step. The entry stays in the list here, so the same request can be aborted again,
             // or after its answer.
             const auto& [x, on] = g.m.pick(g.m.requests);
             g.call("XMLHttpRequest", "abort", {x}, false, on);
         }},
    };
}

std::vector<StepKind> fileSteps() {
    return {
        {"file", "files", 4,
         [](Gen& g) {
             // The "file folder" step asks for this folder with create set, but nothing orders it
             // before the steps that use the folder. With only two file names, steps often meet
             // the same file, and may find it moved or removed.
             const std::string dir = g_documents + "/sweep-files";
             const std::string name = g.m.coin() ? "a.txt" : "b.txt";
             switch (g.m.below(5)) {
             case 0: g.call("File", "getFile", {g.id("file"), {dir, name, {{"create", true}}}}); break;
             case 1: g.call("File", "write", {g.id("write"), {dir + "/" + name, "hello", 0}}); break;
             case 2: g.call("File", "readAsText", {g.id("read"), {dir + "/" + name}}); break;
             // The copy lands beside its source under a fixed name, a.txt as c-a.txt, so a second
             // copy of the same file meets the first.
             case 3: g.call("File", "copyTo", {g.id("copy"), {dir + "/" + name, dir, "c-" + name}}); break;
             default: g.call("File", "remove", {g.id("remove"), {dir + "/" + name}});
             }
             g.repeatable();
         }},
        {"file more", "files", 3,
         [](Gen& g) {
             // The rest of what the file system answers later.
             const std::string dir = g_documents + "/sweep-files";
             const std::string path = dir + "/" + (g.m.coin() ? "a.txt" : "b.txt");
             switch (g.m.below(12)) {
             case 0: g.call("File", "readAsDataURL", {g.id("dataurl"), {path}}); break;
             case 1: g.call("File", "readAsBase64", {g.id("base64"), {path}}); break;
             case 2: g.call("File", "writeAsBinary", {g.id("binary"), {path, "aGVsbG8=", 0}}); break;
             case 3: g.call("File", "truncate", {g.id("truncate"), {path, 2}}); break;
             case 4: g.call("File", "moveTo", {g.id("move"), {path, dir, "m-" + g.obj("f") + ".txt"}}); break;
             case 5: g.call("File", "removeRecursively", {g.id("rmdir"), {dir + "/sub"}}); break;
             case 6: g.call("File", "getMetadata", {g.id("meta"), {dir, g.m.coin()}}); break;
             case 7: g.call("File", "getFileMetadata", {g.id("filemeta"), {path}}); break;
             case 8: g.call("File", "getParent", {g.id("parent"), {path}}); break;
             case 9: g.call("File", "readEntries", {g.id("entries"), {dir}}); break;
             // The argument runs from 1 to 4, as below(4) gives 0 to 3.
             case 10: g.call("File", "requestFileSystem", {g.id("fs"), {1 + static_cast<int>(g.m.below(4))}}); break;
             default: g.call("File", "resolveLocalFileSystemURL", {g.id("resolve"), {"_doc/sweep-files"}});
             }
             g.repeatable();
         }},
        {"file information", "files", 1,
         [](Gen& g) {
             // Reading a file's digest, and (long runs: they take real time) media information.
             switch (g.m.below(g.longRun() ? 4 : 1)) {
             // Short runs draw below(1), which can only be 0, so they always take this case.
             case 0: g.call("File", "getFileInfo", {g.id("info"), {{"filePath", "_doc/sweep/s.wav"}}}); break;
             case 1: g.call("File", "getImageInfo", {g.id("image"), "_www/photo.jpg", ""}); break;
             case 2: g.call("File", "getAudioInfo", {g.id("audio"), {{"filePath", "_doc/sweep/s.mp3"}}}); break;
             default: g.call("File", "getVideoInfo", {g.id("video"), {{"filePath", "_www/clip.mp4"}}});
             }
             g.repeatable();
         }},
        {"chooser over a closing window", "files", 1,
         [](Gen& g) {
             overClosingWindow(g, [&g](const std::string& w) {
                 // The call has to name w as its window; otherwise the chooser would not belong to
                 // the window that closes.
                 g.call("File", "chooseFile", {g.id("choose"), {{"multiple", false}}}, false, w);
             });
         }},
        {"file folder", "files", 1,
         [](Gen& g) { g.call("File", "getDirectory", {g.id("dir"), {g_documents, "sweep-files", {{"create", true}}}}); }},
        {"chooser", "files", 3,
         [](Gen& g) {
             g.call("File", "chooseFile", {g.id("choose"), {{"multiple", g.m.coin()}}});
             g.repeatable();
         }},
        {"chooser answer", "files", 2,
         [](Gen& g) {
             // This is a user action, not a page call. It is written whether or not a chooser is
             // open, and picks one file even if the chooser allowed several.
             if (g.m.coin()) g.line({{"user", "pick"}, {"kind", "documentPicker"}, {"files", {g_documents + "/sweep/s.wav"}}});
             else g.line({{"user", "dismiss"}, {"kind", "documentPicker"}});
         }},
    };
}

std::vector<StepKind> zipSteps() {
    return {
        {"zip", "zip", 4,
         [](Gen& g) {
             const std::string z = "_doc/sweep-zip/" + g.obj("z") + ".zip";
             switch (g.m.below(g.longRun() ? 4 : 3)) {
             case 0: g.call("Zip", "compress", {"_www/second.html", z, g.id("zip")}); break;
             // The archive name is made in this step, not taken from an earlier compress, and the
             // other choice is a .wav path rather than a .zip one.
             case 1: g.call("Zip", "decompress", {g.m.coin() ? z : "_doc/sweep/s.wav", "_doc/sweep-unzip", g.id("unzip")}); break;
             case 2:
                 if (g.longRun()) {
                     // A video takes real time: long runs only.
                     g.call("Zip", "compressVideo",
                            {{{"src", "_www/clip.mp4"}, {"quality", "low"}, {"filename", "_doc/sweep-zip/" + g.obj("v") + ".mp4"}},
                             g.id("video")});
                     break;
                 }
                 // Reached in short runs only. There below(3) gives 0 to 2, and 2 has to end in
                 // compressImage or short runs would never call it; in long runs 2 is the video
                 // and 3 the image.
                 [[fallthrough]];
             default:
                 g.call("Zip", "compressImage",
                        {{{"src", "_www/photo.jpg"}, {"dst", "_doc/sweep-zip/" + g.obj("i") + ".jpg"}, {"width", "50%"}},
                         g.id("image")});
             }
             g.repeatable();
         }},
    };
}

std::vector<StepKind> storageSteps() {
    return {
        {"storage", "storage", 4,
         [](Gen& g) {
             switch (g.m.below(5)) {
             case 0: g.call("Storage", "setItemAsync", {g.id("set"), "k", g.obj("v")}); break;
             case 1: g.call("Storage", "getItemAsync", {g.id("get"), "k"}); break;
             case 2: g.call("Storage", "getAllKeysAsync", {g.id("keys")}); break;
             // The name, host and path are the same each time, so a new cookie replaces the last
             // one. Path=/ also covers /page, the address the "cookie read" step asks for.
             case 3: g.call("Navigator", "setCookie", {"https://demo.quorvel.io/", "s=" + g.obj("c") + "; Path=/"}); break;
             // json::array() gives an empty argument list, where bare braces would give a JSON
             // null.
             default: g.call("Navigator", "removeAllCookie", json::array());
             }
             g.repeatable();
         }},
        {"cookie read", "storage", 2,
         [](Gen& g) { g.call("Navigator", "getCookie", {"https://demo.quorvel.io/page"}, true); }},
        {"storage removal", "storage", 1,
         [](Gen& g) {
             // Removal has its own kind to keep it rare: its weight is 1 against 4 for "storage",
             // so stored values usually live through several steps. It uses the same key "k" as
             // the set and get calls.
             if (g.m.coin()) g.call("Storage", "removeItemAsync", {g.id("remove"), "k"});
             else g.call("Storage", "clearAsync", {g.id("clear")});
             g.repeatable();
         }},
    };
}

// The group has a single kind of weight 3. Drawn together with "files", whose weights add up to
// 15, it gives about one step for every five file steps.
std::vector<StepKind> systemSteps() {
    return {
        {"system", "system", 3,
         [](Gen& g) {
             // What the device and the caches answer later.
             switch (g.m.below(5)) {
             case 0: g.call("Navigator", "requestPermission", {g.m.coin() ? "camera" : "location", g.id("permission")}); break;
             case 1:
                 g.call("Navigator", "createShortcut", {{{"name", "Sweep"}, {"icon", "_www/photo.jpg"}}, g.id("shortcut")});
                 break;
             case 2: g.call("Cache", "clear", {g.id("clear")}); break;
             case 3: g.call("Cache", "calculate", {g.id("size")}); break;
             default: g.call("Proximity", "getCurrentProximity", {g.id("proximity")});
             }
             g.repeatable();
         }},
    };
}

}  // namespace sequence_sweep
