#pragma once
// A route for the tests of image downloads: a picture followed by more bytes
// than any source image may have.
#include <httplib.h>

#include <cstdint>
#include <string>

#include "plugins/files_media/PGZImageCompressor.hpp"

namespace qvtest {

// Lowers the source image bound while it lives, so that an oversized download
// stays small; the default comes back at the end of the scope.
class LoweredImageSourceBound {
public:
    static constexpr std::uintmax_t kBytes = 256u << 10;
    LoweredImageSourceBound() { PGZImageCompressor::setMaxSourceBytesForTesting(kBytes); }
    ~LoweredImageSourceBound() { PGZImageCompressor::setMaxSourceBytesForTesting(0); }
    LoweredImageSourceBound(const LoweredImageSourceBound&) = delete;
    LoweredImageSourceBound& operator=(const LoweredImageSourceBound&) = delete;
};

// Serves at `path` the bytes of `image`, then zeros in 64 KiB pieces until the
// whole is past PGZImageCompressor::maxSourceBytes(), without a length.
// `image` is read while the server runs: it outlives the server's thread.
inline void serveOversizedImage(httplib::Server& server, const std::string& path, const std::string& image) {
    server.Get(path, [&image](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("image/png", [&image](std::size_t offset, httplib::DataSink& sink) {
            static const std::string zeros(64u << 10, '\0');
            if (offset == 0) return sink.write(image.data(), image.size());
            if (offset > PGZImageCompressor::maxSourceBytes() + zeros.size()) {
                sink.done();
                return true;
            }
            return sink.write(zeros.data(), zeros.size());
        });
    });
}

}  // namespace qvtest
