#pragma once
// A document the user picked in the system chooser, opened for its bytes, and
// the copy of a pick's documents into the public downloads root.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class PGDocument {
public:
    explicit PGDocument(std::string fileURL) : fileURL_(std::move(fileURL)) {}
    // Documents can be chosen on every supported system.
    static bool iCloudEnable() { return true; }
    // Opens the document (off the main thread) and hands its bytes to the
    // callback, or nothing when it cannot be opened.
    static void downloadWithDocumentURL(const std::string& fileURL,
                                        const std::function<void(std::optional<std::vector<std::uint8_t>>)>& callback);
    // Keeps the contents when they are bytes; true exactly then.
    bool loadFromContents(const std::optional<std::vector<std::uint8_t>>& contents, const std::string& typeName);
    bool openDocument();
    const std::optional<std::vector<std::uint8_t>>& data() const { return data_; }

private:
    std::string fileURL_;
    std::optional<std::vector<std::uint8_t>> data_;
};

namespace pgfile {

// Everything the copy of one pick needs, taken by value on the main queue so
// that the work reads no host or plugin state.
struct DocumentPick {
    std::vector<std::string> urls;      // as the chooser handed them over
    std::string saveName;               // the page's save name ("" for none)
    std::string resolvedSaveName;       // PTPathUtil::absolutePath(saveName, context)
    std::string downloads;              // the public downloads root
    std::vector<std::string> writableRoots;
};

// The saved paths in the order of the URLs, or the answer code of the first
// failure (then `files` is incomplete and must not be answered).
struct DocumentPickResult {
    std::vector<std::string> files;
    int failure = 0;
};

// Opens each document and writes its bytes atomically to its target: the
// save name's path, or the downloads root with the document's own name.
// The documents of a pick of several never share a target nor overwrite an
// existing file (a numbered name is taken); a single document replaces a file
// of its name. A target outside the writable roots fails with "No
// modification allowed". Any thread.
DocumentPickResult saveDocuments(const DocumentPick& pick);

}  // namespace pgfile
