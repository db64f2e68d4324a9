/*
 * Downloads a URL through the shared HTTP client and reports the outcome in one RemoteImage:
 * whether it arrived, its probed header and, when a save path was given, where the bytes went.
 */
#include "plugins/files_media/PGRemoteImage.hpp"

#include <filesystem>

#include "host/PTPathUtil.hpp"
#include "platform/FileUtil.hpp"
#include "platform/HttpClient.hpp"
#include "plugins/files_media/PGZImageCompressor.hpp"

namespace pgfile {

void fetchRemoteImage(const std::string& url, const std::string& savePath, std::function<void(RemoteImage)> done) {
    platform::HttpRequest request;
    request.url = url;
    // Past the image pipeline's size the download fails.
    request.maxResponseBytes = PGZImageCompressor::maxSourceBytes();
    platform::HttpCallbacks callbacks;
    callbacks.onComplete = [savePath, done = std::move(done)](const platform::HttpResponse& r) {
        RemoteImage image;
        image.downloaded = r.error.empty() && r.statusCode >= 200 && r.statusCode < 300;
        // A transport error or a status such as 404 ends here, before anything is probed or
        // written.
        if (!image.downloaded) return done(std::move(image));
        image.header = platform::image::probe(r.body);
        if (!savePath.empty()) {
            PTPathUtil::ensureDirExist(std::filesystem::path(savePath).parent_path().string());
            // savedPath stays empty when the write fails, while downloaded and header still
            // describe a good answer.
            if (platform::writeFileAtomically(savePath, r.body)) image.savedPath = savePath;
        }
        done(std::move(image));
    };
    platform::HttpClient::shared().start(std::move(request), std::move(callbacks));
}

}  // namespace pgfile
