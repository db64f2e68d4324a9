#pragma once
// A route for the tests of image downloads: a picture followed by more bytes
// than any source image may have.
#include <httplib.h>

#include <string>

#include "plugins/files_media/PGZImageCompressor.hpp"

namespace qvtest {

// Serves at `path` the bytes of `image`, then zeros in 1 MiB pieces until the
// whole is past PGZImageCompressor::kMaxSourceBytes, without a length.
// `image` is read while the server runs: it outlives the server's thread.
inline void serveOversizedImage(httplib::Server& server, const std::string& path, const std::string& image) {
    server.Get(path, [&image](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("image/png", [&image](std::size_t offset, httplib::DataSink& sink) {
            static const std::string zeros(1u << 20, '\0');
            if (offset == 0) return sink.write(image.data(), image.size());
            if (offset > PGZImageCompressor::kMaxSourceBytes + zeros.size()) {
                sink.done();
                return true;
            }
            return sink.write(zeros.data(), zeros.size());
        });
    });
}

}  // namespace qvtest
