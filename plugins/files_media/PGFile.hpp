#pragma once
// The file-system plugin: four sandboxed roots (the www folder, the private
// documents, the public documents and downloads), entries, readers, writers,
// copy, move and removal, file digests, image and media information, and the
// document chooser.
//
// Every page-given path is normalised first; reads need `allowRead`, changes
// need `allowWrite` (both component-wise, symbolic links of the existing
// part resolved), and permission is decided before existence or type.
//
// Page calls carry the callback id in arguments[0] and their parameters as an
// array in arguments[1]; each asynchronous method answers exactly once (a
// call without arguments is ignored), on the main thread. Page methods run on
// the main thread.
//
// Sizes pages control are bounded: a read answers "Not allowed to read" when
// its answer would pass kMaxReadAnswerBytes, checked against the file's real
// size before anything is read; writes and truncations ending past
// platform::filerange::kMaxFileBytes (1 GiB) answer "Invalid edit".
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/PGCallbackStream.hpp"
#include "host/PGPlugin.hpp"
#include "platform/DocumentPicker.hpp"
#include "platform/Image.hpp"
#include "plugins/files_media/PGDocument.hpp"
#include "plugins/files_media/PGFileError.hpp"

class PGFile : public PGPlugin, public platform::UIDocumentPickerDelegate {
public:
    static void registerClass();

    void initWithWebView(const std::shared_ptr<SLVCoreAppFrame>& frame,
                         const std::shared_ptr<SLVCoreAppContext>& context) override;
    // Sets the four roots again from their sources.
    void onAppUpgradesNoClose();

    const std::string& privateWWW() const { return privateWWW_; }
    const std::string& privateDocuments() const { return privateDocuments_; }
    const std::string& publicDocuments() const { return publicDocuments_; }
    const std::string& publicDownloads() const { return publicDownloads_; }
    // The callback id of the last chooser call ("" before any).
    const std::string& chooseFileCBID() const { return chooser_.callbackId(); }
    const std::string& chooseFileSaveFileName() const { return chooseFileSaveFileName_; }

    // Largest answer text of a read: 64 MiB.
    static constexpr std::uint64_t kMaxReadAnswerBytes = std::uint64_t(64) << 20;

    static std::string getFSTypeName(long long type);
    static std::string getErrorMeassge(long long code);
    long long getFSTypeWithAPath(const std::string& path) const;
    std::string getFSTypeRoot(long long type) const;  // "" for none
    nlohmann::json getDirectoryEntry(const std::string& path, bool isDirectory) const;
    bool allowRead(const std::string& path) const;
    bool allowWrite(const std::string& path) const;
    static bool canCopyMoveSrc(const std::string& src, const std::string& dest);

    // Roots and script paths.
    void requestFileSystem(const PGMethod& m);
    void resolveLocalFileSystemURL(const PGMethod& m);
    SyncResult convertLocalFileSystemURL(const PGMethod& m);
    SyncResult convertAbsoluteFileSystem(const PGMethod& m);

    // Entries, readers, writers.
    void getFile(const PGMethod& m);
    void getDirectory(const PGMethod& m);
    void getMetadata(const PGMethod& m);
    void getFileMetadata(const PGMethod& m);
    void getParent(const PGMethod& m);
    void readEntries(const PGMethod& m);
    void readAsText(const PGMethod& m);
    void readAsDataURL(const PGMethod& m);
    void readAsBase64(const PGMethod& m);
    void write(const PGMethod& m);
    void writeAsBinary(const PGMethod& m);
    void truncate(const PGMethod& m);
    void copyTo(const PGMethod& m);
    void moveTo(const PGMethod& m);
    void remove(const PGMethod& m);
    void removeRecursively(const PGMethod& m);

    // File, image and media information; the document chooser.
    void getFileInfo(const PGMethod& m);
    void getImageInfo(const PGMethod& m);
    void getAudioInfo(const PGMethod& m);
    void getVideoInfo(const PGMethod& m);
    // The chooser leaves with the page: a page that closes cancels its
    // chooser (what other pages show above it leaves too, and hears so)
    // without an answer to it.
    void chooseFile(const PGMethod& m);

    static const std::vector<std::string>& documentTypes();
    void onOwnFrameWillClose() override;

    // The chooser's delegate.
    void documentPickerDidPickDocumentsAtURLs(platform::UIDocumentPickerViewController& picker,
                                              const std::vector<std::string>& urls) override;
    void documentPickerWasCancelled(platform::UIDocumentPickerViewController& picker) override;

    // Lower-case hex digests of a file; nullopt when it cannot be read. Any thread.
    static std::optional<std::string> fileMD5HashWithPath(const std::string& path);
    static std::optional<std::string> fileSha1HashWithPath(const std::string& path);

private:
    void setRoots();
    void answer(const std::string& cbId, pgfile::FileError error);
    void answerOK(const std::string& cbId, const nlohmann::json& payload);
    void answerOK(const std::string& cbId);
    void getCommon(const PGMethod& m, bool isDir);
    void doCopyMove(const PGMethod& m, bool isCopy);
    void doRemove(const std::string& path, const std::string& cbId);
    enum class ReadKind { Text, DataURL, Base64 };
    void readCommon(const PGMethod& m, ReadKind kind);
    void writeCommon(const PGMethod& m, bool binary);
    void callGetImageInfoCallback(const std::string& cbId, const std::optional<platform::image::ImageHeader>& header,
                                  const std::string& imagePath);
    void downloadDocumentFileWithURLs(const std::vector<std::string>& urls);
    void answerChooser(const std::string& cbId, const std::shared_ptr<SLVPluginResult>& result);
    std::string baseURL() const;

    std::string privateWWW_, privateDocuments_, publicDocuments_, publicDownloads_;
    PGCallbackStream chooser_;
    std::string chooseFileSaveFileName_;
    std::shared_ptr<platform::UIDocumentPickerViewController> picker_;
};
