// The file plugin's document chooser: the system's chooser over what is on
// screen, and the picked documents copied into the downloads folder.
#include "plugins/files_media/PGFile.hpp"

#include "host/BackgroundReply.hpp"
#include "host/PGPluginParamHelper.hpp"
#include "host/PTPathUtil.hpp"
#include "host/SLVCore.hpp"
#include "platform/DocumentPicker.hpp"
#include "plugins/files_media/PGFileArgs.hpp"
#include "plugins/files_media/PGFileOps.hpp"

namespace chooser_ph = PGPluginParamHelper;
using nlohmann::json;
using pgfile::FileError;

namespace {

// The save name of the chooser's options.
constexpr const char* kChooserFilenameKey = "filename";

}  // namespace

const std::vector<std::string>& PGFile::documentTypes() {
    static const std::vector<std::string> types = {
        "public.content",      "public.text",           "public.source-code",     "public.image",
        "public.xml",          "public.data",           "public.audiovisual-content", "com.adobe.pdf",
        "com.apple.keynote.key", "com.microsoft.word.doc", "com.microsoft.excel.xls", "com.microsoft.powerpoint.ppt"};
    return types;
}

void PGFile::chooseFile(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    if (m.arguments.empty()) return;
    // A chooser still on screen is cancelled first, so its call gets its one answer.
    if (auto previous = picker_; previous && previous->isPresented()) previous->cancel();
    picker_.reset();
    const std::string cb = callbackIdOf(m);
    const auto options = chooser_ph::getObject(m.arguments, 1);
    const bool multiple = options && truthValue(chooser_ph::member(*options, "multiple"));
    const auto saveName = options ? chooser_ph::getStringFromDict(*options, kChooserFilenameKey) : std::nullopt;

    chooser_.open(frameID(), cb);
    if (!PGDocument::iCloudEnable())
        return chooser_.closeWithError(static_cast<int>(FileError::NotAuthorized),
                                       getErrorMeassge(static_cast<int>(FileError::NotAuthorized)));
    if (saveName) chooseFileSaveFileName_ = *saveName;
    picker_ = std::make_shared<platform::UIDocumentPickerViewController>(documentTypes(),
                                                                         platform::UIDocumentPickerViewController::Open);
    picker_->allowsMultipleSelection = multiple;
    picker_->delegate = weakSelf<PGFile>();
    platform::UIDocumentPickerViewController::present(picker_, SLVCore::Instance().persentViewController());
}

void PGFile::onOwnFrameWillClose() {
    // Cancelled with its delegate gone: the answer is dropped, as the host
    // lets the call go with the page.
    if (auto picker = std::move(picker_)) {
        picker->delegate.reset();
        picker->cancel();
    }
}

void PGFile::answerChooser(const std::string& cbId, const std::shared_ptr<SLVPluginResult>& result) {
    // The pick's own call: a later chooser call may have taken the stream since.
    if (chooser_.isOpen() && chooser_.callbackId() == cbId) return chooser_.close(result);
    if (!cbId.empty()) toCallback(cbId, result);
}

void PGFile::documentPickerWasCancelled(platform::UIDocumentPickerViewController& picker) {
    QV_ASSERT_MAIN_THREAD();
    if (&picker != picker_.get()) return;  // a chooser this plugin no longer waits for
    picker_.reset();
    chooser_.closeWithError(static_cast<int>(FileError::Cancel), getErrorMeassge(static_cast<int>(FileError::Cancel)));
}

void PGFile::documentPickerDidPickDocumentsAtURLs(platform::UIDocumentPickerViewController& picker,
                                                  const std::vector<std::string>& urls) {
    QV_ASSERT_MAIN_THREAD();
    if (&picker != picker_.get()) return;  // a chooser this plugin no longer waits for
    picker_.reset();
    if (urls.empty())
        return chooser_.closeWithError(static_cast<int>(FileError::Execution),
                                       getErrorMeassge(static_cast<int>(FileError::Execution)));
    downloadDocumentFileWithURLs(urls);
}

void PGFile::downloadDocumentFileWithURLs(const std::vector<std::string>& urls) {
    if (!chooser_.isOpen()) return;
    const std::string cb = chooser_.callbackId();
    // Everything the copy needs is taken here, on the main queue.
    pgfile::DocumentPick pick;
    pick.urls = urls;
    pick.saveName = chooseFileSaveFileName_;
    pick.resolvedSaveName = pick.saveName.empty() ? "" : PTPathUtil::absolutePath(pick.saveName, appContext());
    pick.downloads = publicDownloads_;
    pick.writableRoots = {privateDocuments_, publicDocuments_, publicDownloads_};
    host::runThenReply(
        weakSelf<PGFile>(), [pick = std::move(pick)] { return pgfile::saveDocuments(pick); },
        [cb](PGFile& self, pgfile::DocumentPickResult r) {
            // One answer per pick: every path, or the first failure.
            if (r.failure) return self.answerChooser(cb, SLVPluginResult::resultWithError(r.failure, getErrorMeassge(r.failure)));
            self.answerChooser(cb, SLVPluginResult::resultWithStatus(PGCommandStatusOK, json{{"files", r.files}}));
        });
}
