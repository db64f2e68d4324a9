/*
 * Maps the caller's size and rates onto re-encode options, encodes on the background pool and
 * posts a JSON result to the main queue. An empty object tells the caller that the encode failed.
 */
#include "host/QVVideoInfoModel.hpp"

#include <filesystem>
#include <memory>

#include "platform/FileURL.hpp"
#include "platform/MainLoop.hpp"
#include "platform/MediaReencode.hpp"

void QVVideoInfoModel::compressVideoWithVideoUrl(const std::string& videoUrl, const std::string& outputPath,
                                                 std::int64_t biteRate, std::int64_t frameRate, double videoWidth,
                                                 double videoHeight, Completion compressComplete) {
    platform::media::ReencodeOptions options;
    options.width = videoWidth;
    options.height = videoHeight;
    options.frameRate = static_cast<double>(frameRate);
    options.bitRate = biteRate;
    const std::string source = platform::fileurl::filePathOfFileURL(videoUrl);
    // Both lambdas share one callable through this pointer, so copying them copies a pointer and
    // not whatever the caller captured.
    auto done = std::make_shared<Completion>(std::move(compressComplete));
    platform::MainLoop::shared().runInBackground([source, outputPath, options, done] {
        nlohmann::json result = nlohmann::json::object();
        if (platform::media::reencodeVideo(source, outputPath, options).ok) {
            std::error_code ec;
            const auto size = std::filesystem::file_size(outputPath, ec);
            // A file whose length can't be read still counts as a success, with size 0.
            result = {{"tempFilePath", outputPath}, {"size", ec ? 0 : size}};
        }
        platform::postToMain([done, result] {
            if (*done) (*done)(result);
        });
    });
}
