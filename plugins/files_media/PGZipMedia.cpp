// The image and video half of the zip plugin: page surface only. The image
// pipeline is PGZImageCompressor, the video one QVVideoInfoModel.
#include <filesystem>
#include <variant>

#include "host/BackgroundReply.hpp"
#include "host/PGPluginParamHelper.hpp"
#include "host/PTPathUtil.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "platform/AsciiText.hpp"
#include "platform/MainLoop.hpp"
#include "plugins/files_media/PGZCompressImgOptions.hpp"
#include "plugins/files_media/PGZImageCompressor.hpp"
#include "plugins/files_media/PGZip.hpp"

namespace {

namespace fs = std::filesystem;
namespace P = PGPluginParamHelper;

// The page's location without its last component: where relative image
// paths resolve.
std::string imageBaseUrl(const std::shared_ptr<SLVCoreAppFrame>& frame) {
    if (!frame) return "";
    std::string href = frame->webEngine().currenLocationHref();
    if (href.empty()) href = frame->baseURL;
    const auto slash = href.rfind('/');
    return slash == std::string::npos ? std::string() : href.substr(0, slash);
}

std::string callbackIdAt(const PGMethod& m, std::size_t index) {
    return P::getString(m.arguments, index).value_or("");
}

bool isFile(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec) && !fs::is_directory(path, ec);
}

}  // namespace

void PGZip::compressImage(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    const std::string cb = callbackIdAt(m, callbackIdIndexOf("compressImage"));
    const nlohmann::json options = P::getObject(m.arguments, 0).value_or(nlohmann::json());
    if (auto format = P::getStringFromDict(options, "format")) {
        const std::string f = platform::asciiLower(*format);
        if (f != "png" && f != "jpg" && f != "jpeg") return answerError(cb, PGZipError::Failed);
    }
    // Paths resolve against the host here; the pixels are worked on a pool
    // thread.
    auto parsed = PGZCompressImgOptions::parse(options, appContext(), imageBaseUrl(JSFrameContext()));
    const std::string& input = parsed->inputPath();
    const std::string& output = parsed->outputPath();
    if (input.empty() || output.empty()) return answerError(cb, PGZipError::Failed);
    if (!isFile(input) || !PTPathUtil::allowsReadPath(input, appContext()))
        return answerError(cb, PGZipError::SourceMissing);
    if (!PTPathUtil::allowsWritePath(output, appContext())) return answerError(cb, PGZipError::NotWritable);
    PTPathUtil::ensureDirExist(fs::path(output).parent_path().string());
    std::error_code ec;
    if (!parsed->isOverwrite() && fs::exists(output, ec)) return answerError(cb, PGZipError::TargetExists);

    host::runThenReply(
        weakSelf<PGZip>(), [parsed] { return PGZImageCompressor::run(*parsed); },
        [cb](PGZip& self, std::variant<PGZipError, nlohmann::json> outcome) {
            if (auto* error = std::get_if<PGZipError>(&outcome)) return self.answerError(cb, *error);
            self.toSucessCallback(cb, std::get<nlohmann::json>(outcome));
        });
}

void PGZip::compressVideo(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    answerError(callbackIdAt(m, callbackIdIndexOf("compressVideo")), PGZipError::CreateFailed);
}
