/*
 * Registers the plugin's page methods and carries out the two archive ones. compress and
 * decompress read their paths and callback id, make their checks on the main thread and answer a
 * refusal directly through answerError. Only a request that passes reaches runThenReply, which
 * does the archive work off the main queue and passes the result to a reply that answers the page.
 */
#include "plugins/files_media/PGZip.hpp"

#include <filesystem>

#include "host/BackgroundReply.hpp"
#include "host/PGPluginParamHelper.hpp"
#include "host/PTPathUtil.hpp"
#include "host/QVLocalizable.hpp"
#include "host/QVZipArchive.hpp"
#include "platform/MainLoop.hpp"

namespace fs = std::filesystem;
namespace PH = PGPluginParamHelper;

namespace {

// compress: and decompress: take [from, to, callback id].
struct TwoPathArgs {
    std::string from;  // file path ("" when absent)
    std::string to;
    std::string callbackId;
};

// Missing arguments are read as empty text and not reported here; the callers decide how to answer
// for each path.
TwoPathArgs readTwoPaths(const PGMethod& m, const PTPathUtil::Context& context, std::size_t callbackIndex) {
    TwoPathArgs a;
    a.from = PTPathUtil::absolutePath(PH::getString(m.arguments, 0).value_or(""), context);
    a.to = PTPathUtil::absolutePath(PH::getString(m.arguments, 1).value_or(""), context);
    a.callbackId = PH::getString(m.arguments, callbackIndex).value_or("");
    return a;
}

}  // namespace

void PGZip::registerClass() {
    PGMethodTable<PGZip> t;
    t.def("compress", &PGZip::compress)
        .def("decompress", &PGZip::decompress)
        .def("compressImage", &PGZip::compressImage)
        .def("compressVideo", &PGZip::compressVideo);
    host::registerPlugin<PGZip>("PGZip", std::move(t));
}

std::size_t PGZip::callbackIdIndexOf(const std::string& pageMethod) const {
    // The id stands last in the arguments, after two paths or after one options object.
    return (pageMethod == "compress" || pageMethod == "decompress") ? 2 : 1;
}

std::string PGZip::errorMsgWithCode(int code) const {
    if (code == static_cast<int>(PGZipError::ClipOrigin))
        return QVLocalizable::devLocalizedStringForKey("The left or top parameter of the clip area is wrong");
    return PGPlugin::errorMsgWithCode(code);
}

void PGZip::answerError(const std::string& callbackId, PGZipError code) {
    toErrorCallback(callbackId, static_cast<int>(code));
}

void PGZip::compress(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    const auto context = appContext();
    const TwoPathArgs a = readTwoPaths(m, context, callbackIdIndexOf("compress"));
    // Without a callback id the page could not be answered, so no work is started.
    if (a.callbackId.empty()) return;

    // A source the page may not read answers as a missing one.
    std::error_code ec;
    // The error code overload does not throw. A missing path yields a status that is neither
    // folder nor regular file, and the test below refuses it.
    const auto status = fs::status(a.from, ec);
    const bool isDirectory = fs::is_directory(status);
    if (a.from.empty() || !(isDirectory || fs::is_regular_file(status)) || !PTPathUtil::allowsReadPath(a.from, context))
        return answerError(a.callbackId, PGZipError::SourceMissing);
    // The order of the tests decides the code: an empty target answers -1 before it can be judged
    // not writable.
    if (a.to.empty()) return answerError(a.callbackId, PGZipError::Failed);
    if (!PTPathUtil::allowsWritePath(a.to, context)) return answerError(a.callbackId, PGZipError::NotWritable);
    // symlink_status does not follow links, so even a link that points nowhere counts as an
    // existing target. Following it would let the archive be written wherever the link leads.
    if (fs::symlink_status(a.to, ec).type() != fs::file_type::not_found)
        return answerError(a.callbackId, PGZipError::TargetExists);

    // The folder is made after all the checks, so a refused request leaves no empty folder behind.
    PTPathUtil::ensureDirExist(fs::path(a.to).parent_path().string());
    // Packing a large folder takes long: it runs off the main queue.
    host::runThenReply(
        weakSelf<PGZip>(),
        [source = a.from, target = a.to, isDirectory] {
            // The two overloads differ in their source: a folder is passed as one path, a single
            // file as a list of one. The kind was settled above and is captured, so the worker
            // does not look it up again.
            return isDirectory ? QVZipArchive::createZipFileAtPath(target, source)
                               : QVZipArchive::createZipFileAtPath(target, std::vector<std::string>{source});
        },
        [cb = a.callbackId](PGZip& self, bool ok) {
            // The job reports only true or false, so every failure while packing answers with the
            // same code, 3.
            if (!ok) return self.answerError(cb, PGZipError::CreateFailed);
            self.toCallback(cb, SLVPluginResult::resultWithStatus(PGCommandStatusOK));
        });
}

void PGZip::decompress(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    const auto context = appContext();
    const TwoPathArgs a = readTwoPaths(m, context, callbackIdIndexOf("decompress"));
    if (a.callbackId.empty()) return;

    // The target is tested first, so when both paths are refused the page receives 5 and not 4.
    if (!PTPathUtil::allowsWritePath(a.to, context)) return answerError(a.callbackId, PGZipError::NotWritable);
    // An archive the page may not read fails like a broken one.
    if (!PTPathUtil::allowsReadPath(a.from, context)) return answerError(a.callbackId, PGZipError::UnzipFailed);

    // The lambdas capture copies of the paths and the id, because the method has returned by the
    // time they run.
    host::runThenReply(
        weakSelf<PGZip>(),
        [archive = a.from, target = a.to] {
            return QVZipArchive::unzipFileAtPath(archive, target, true, "", nullptr);
        },
        [cb = a.callbackId](PGZip& self, bool ok) {
            if (ok) return self.toCallback(cb, SLVPluginResult::resultWithStatus(PGCommandStatusOK, 0));
            self.answerError(cb, PGZipError::UnzipFailed);
        });
}
