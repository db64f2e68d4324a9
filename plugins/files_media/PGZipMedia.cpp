// The image and video half of the zip plugin: page surface only. The image
// pipeline is PGZImageCompressor, the video one QVVideoInfoModel.
#include <cmath>
#include <ctime>
#include <chrono>
#include <filesystem>
#include <set>
#include <variant>

#include "host/PGPluginParamHelper.hpp"
#include "host/PTPathUtil.hpp"
#include "host/QVVideoInfoModel.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "platform/AsciiText.hpp"
#include "platform/MainLoop.hpp"
#include "platform/Media.hpp"
#include "platform/MediaReencode.hpp"
#include "platform/Sandbox.hpp"
#include "plugins/files_media/PGZCompressImgOptions.hpp"
#include "plugins/files_media/PGZImageCompressor.hpp"
#include "plugins/files_media/PGZVideoOptions.hpp"
#include "plugins/files_media/PGZip.hpp"

namespace {

namespace fs = std::filesystem;
namespace P = PGPluginParamHelper;

// The page's location without its last component: where relative image
// paths resolve.
std::string imageBaseUrl(const std::shared_ptr<SLVCoreAppFrame>& frame) {
    // The web engine's current location is preferred, with the frame's base URL as the fallback
    // when it is empty. "app/pages/index.html" gives "app/pages", and a text without a slash gives
    // an empty base.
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
    // A failed lookup counts as no file, because exists returns false on an error.
    return fs::exists(path, ec) && !fs::is_directory(path, ec);
}

enum class CompressedKind { Image, Video };

// Outputs handed out and still being written, one set per kind (main thread
// only): two requests in the same millisecond never share a file.
std::set<std::string>& outputsInFlight(CompressedKind kind) {
    // The sets are static and belong to no plugin object, so a job that ends after its plugin is
    // gone can still release its name. They have no lock, which is why every insert, lookup and
    // erase has to stay on the main thread.
    static std::set<std::string> paths[2];
    return paths[kind == CompressedKind::Image ? 0 : 1];
}

// `path`, or "<stem>(n).<ext>" when that file exists or another compression is
// writing it.
std::string notInUse(const std::string& path) {
    std::error_code ec;
    // A name that is not being written comes back unchanged, even if a file of that name is on
    // disk. The search for a number starts only once the name is taken by a running job.
    if (!outputsInFlight(CompressedKind::Video).count(path)) return path;
    const std::string ext = PTPathUtil::pathExtension(path);
    // The extra 1 removes the dot: "a/clip.mp4" gives the stem "a/clip". Without an extension the
    // whole path is the stem.
    const std::string stem = ext.empty() ? path : path.substr(0, path.size() - ext.size() - 1);
    std::string candidate = path;
    // With clip.mp4 being written and clip(1).mp4 on disk, the loop tries both and settles on
    // clip(2).mp4.
    for (int i = 1; fs::exists(candidate, ec) || outputsInFlight(CompressedKind::Video).count(candidate); ++i)
        candidate = stem + "(" + std::to_string(i) + ")" + (ext.empty() ? "" : "." + ext);
    return candidate;
}

// "<sandbox>/tmp/compressVideo_yyyy-MM-dd-HH:mm:ss-SSS.mp4", with "(n)" before
// the extension when that file exists or is being written.
std::string defaultVideoPath() {
    const fs::path tmp = platform::Sandbox::shared().tmp();
    PTPathUtil::ensureDirExist(tmp.string());
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // strftime goes no finer than seconds, so the milliseconds are taken from the clock
    // separately.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    // localtime_r fills the caller's own struct, so no shared buffer is involved as with
    // localtime.
    localtime_r(&seconds, &local);
    char stamp[64];
    const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H:%M:%S", &local);
    // The milliseconds are padded to three digits, 7 as "007" and 42 as "042", which keeps the
    // names the same length and in time order.
    const std::string base =
        PTPathUtil::standardizingPath((tmp / "compressVideo_").string() + std::string(stamp, n) + "-" +
                                      (millis < 10 ? "00" : millis < 100 ? "0" : "") + std::to_string(millis));
    std::string candidate = base + ".mp4";
    std::error_code ec;
    // A second request in the same millisecond finds the first one's name in the set and gets
    // "(1)", even though the encoder may not have created that file yet.
    for (int i = 1; fs::exists(candidate, ec) || outputsInFlight(CompressedKind::Video).count(candidate); ++i)
        candidate = base + "(" + std::to_string(i) + ").mp4";
    return candidate;
}

struct NaturalSize {
    double width = 0, height = 0;
};

// The first video track's stored size; 0 x 0 when there is none.
NaturalSize naturalSizeOf(const std::string& path) {
    const auto info = platform::media::readInfo(path);
    const platform::media::Track* video = info.info ? info.info->firstTrack(platform::media::TrackKind::Video) : nullptr;
    // An unreadable file gives the same 0 x 0 as one without a video track.
    return video ? NaturalSize{video->naturalWidth, video->naturalHeight} : NaturalSize{};
}

}  // namespace

// Paths and permissions are settled on the main thread, the pixels are worked on in the
// background, and the answer is posted back to the main thread. Each refusal answers and returns
// before the output name is taken, so it has nothing to release.
void PGZip::compressImage(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    const std::string cb = callbackIdAt(m, callbackIdIndexOf("compressImage"));
    const nlohmann::json options = P::getObject(m.arguments, 0).value_or(nlohmann::json());
    // An unknown format name is refused here. The parser's fallback to the input's extension
    // therefore serves requests whose format is absent or not a text.
    if (auto format = P::getStringFromDict(options, "format")) {
        const std::string f = platform::asciiLower(*format);
        if (f != "png" && f != "jpg" && f != "jpeg") return answerError(cb, PGZipError::Failed);
    }
    // Paths resolve against the host here; the pixels are worked on a pool
    // thread.
    auto parsed = PGZCompressImgOptions::parse(options, appContext(), imageBaseUrl(JSFrameContext()));
    const std::string& input = parsed->inputPath();
    const std::string& output = parsed->outputPath();
    // Both paths are empty when there was no usable src; the output alone is empty when dst was
    // "".
    if (input.empty() || output.empty()) return answerError(cb, PGZipError::Failed);
    if (!isFile(input) || !PTPathUtil::allowsReadPath(input, appContext()))
        return answerError(cb, PGZipError::SourceMissing);
    if (!PTPathUtil::allowsWritePath(output, appContext())) return answerError(cb, PGZipError::NotWritable);
    PTPathUtil::ensureDirExist(fs::path(output).parent_path().string());
    // A file another request is about to write counts as there already.
    std::error_code ec;
    // Without overwrite, the second of two requests for one output is answered as if the file
    // existed, although the first may not have written it yet.
    if (!parsed->isOverwrite() && (fs::exists(output, ec) || outputsInFlight(CompressedKind::Image).count(output)))
        return answerError(cb, PGZipError::TargetExists);

    // The name is taken before the job starts, so the next page call already finds it in the set.
    outputsInFlight(CompressedKind::Image).insert(output);
    // The worker fills this shared result and the main thread reads it only in the task posted
    // afterwards, so the two do not touch it at the same time.
    auto work = std::make_shared<std::variant<PGZipError, nlohmann::json>>(PGZipError::ImageFailed);
    // A weak pointer keeps a running job from extending the plugin's life. If the plugin is gone
    // at the end, no answer is sent.
    std::weak_ptr<PGZip> weak = weakSelf<PGZip>();
    platform::MainLoop::shared().runInBackground([parsed, work, weak, cb] {
        *work = PGZImageCompressor::run(*parsed);
        platform::postToMain([parsed, work, weak, cb] {
            // The name is released before the plugin is looked up. After the early return below it
            // would stay taken for the rest of the process.
            outputsInFlight(CompressedKind::Image).erase(parsed->outputPath());
            auto self = weak.lock();
            if (!self) return;
            if (auto* error = std::get_if<PGZipError>(work.get())) return self->answerError(cb, *error);
            self->toSucessCallback(cb, std::get<nlohmann::json>(*work));
        });
    });
}

// The work changes threads twice: the source's size is read in the background, then the encoder is
// started from the main thread. From the moment the output name is taken, every outcome has to go
// through finish, which releases the name and answers.
void PGZip::compressVideo(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    const std::string cb = callbackIdAt(m, callbackIdIndexOf("compressVideo"));
    const auto options = PGZVideoOptions::read(P::getObject(m.arguments, 0).value_or(nlohmann::json()));
    std::string source;
    if (!options.src.empty()) {
        const auto frame = JSFrameContext();
        // A relative source is resolved against the frame's base URL, not against the page's
        // current location as for images.
        source = options.src[0] == '/'
                     ? PTPathUtil::standardizingPath(options.src)
                     : PTPathUtil::h5Path2SysPath(options.src, frame ? frame->baseURL : "", appContext());
    }
    if (source.empty() || !isFile(source) || !PTPathUtil::allowsReadPath(source, appContext()))
        return answerError(cb, PGZipError::SourceMissing);
    std::string output;
    // A given filename has to pass the write check. Without one, the output goes to a time-stamped
    // name in the sandbox's tmp folder.
    if (options.filename) {
        output = PTPathUtil::absolutePath(*options.filename, "compress_video_", "mp4", false, appContext());
        if (output.empty() || !PTPathUtil::allowsWritePath(output, appContext()))
            return answerError(cb, PGZipError::NotWritable);
        // A name another request is still writing is not shared.
        output = notInUse(output);
        // notInUse changes only the file name and not the folder, so the write check above still
        // applies to the folder made here.
        PTPathUtil::ensureDirExist(fs::path(output).parent_path().string());
    } else {
        output = defaultVideoPath();
    }
    const auto encoding = options.encoding();
    // Taken before any background work starts, so that notInUse and defaultVideoPath see it on the
    // next request.
    outputsInFlight(CompressedKind::Video).insert(output);

    // The source's size is read off the main queue; the name stays taken
    // until the encoder is done with it, whatever becomes of the plugin.
    std::weak_ptr<PGZip> weak = weakSelf<PGZip>();
    // finish holds its own copy of the output path, because it runs after this method has
    // returned.
    auto finish = [weak, cb, output](const nlohmann::json& result) {
        outputsInFlight(CompressedKind::Video).erase(output);
        auto self = weak.lock();
        if (!self) return;
        // A result without tempFilePath means failure. The refusal below relies on this by passing
        // an empty object.
        if (!result.is_object() || !result.contains("tempFilePath"))
            return self->answerError(cb, PGZipError::CreateFailed);
        const nlohmann::json& path = result["tempFilePath"];
        const nlohmann::json* size = P::member(result, "size");
        // A path that is not a text is answered as "" and a missing size as 0, so the page finds
        // both keys in a success.
        self->toSucessCallback(cb, {{"tempFilePath", path.is_string() ? path : nlohmann::json("")},
                                    {"size", size ? *size : nlohmann::json(0)}});
    };
    platform::MainLoop::shared().runInBackground([source, output, encoding, finish] {
        // Reading the track information opens the file, so it is done on the worker; only the two
        // numbers travel back.
        const NaturalSize natural = naturalSizeOf(source);
        platform::postToMain([source, output, encoding, finish, natural] {
            // The stored size is cut to whole pixels and then scaled: 1920 x 1080 at 0.5 asks for
            // 960 x 540. A source without a video track gives 0 x 0.
            const double width = std::trunc(natural.width) * encoding.resolution;
            const double height = std::trunc(natural.height) * encoding.resolution;
            // Refused sizes never reach the encoder.
            if (!std::isfinite(encoding.resolution) || encoding.resolution <= 0 ||
                platform::media::evenTargetSize(width, height).width == 0)
                return finish(nlohmann::json::object());
            // The encoder takes a URL, so the path is percent-escaped. A "#" or "?" in a file name
            // would otherwise end the path early.
            QVVideoInfoModel::compressVideoWithVideoUrl("file://" + platform::percentEscape(source, "/-._~"), output,
                                                        encoding.bitRate, encoding.frameRate, width, height, finish);
        });
    });
}
