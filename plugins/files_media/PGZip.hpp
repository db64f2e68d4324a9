#pragma once
// The zip and compression plugin: packs a file or a folder into a ZIP
// archive, unpacks an archive into a folder, and re-encodes images and videos.
//
// Page calls (all asynchronous, each answers exactly once on the main
// thread; page methods run on the main thread):
// - compress:      [source path, archive path, callback id]; success without
//                  payload, or an error code. Zipping runs on the calling thread.
// - decompress:    [archive path, target folder, callback id]; success with
//                  the integer 0, or an error code. Unzipping runs on a
//                  background worker.
// - compressImage: [options, callback id]; success {"path", "w", "h", "size"}.
// - compressVideo: [options, callback id]; success {"tempFilePath", "size"}.
//
// Paths are script paths. Sources must be readable by the page
// (`PTPathUtil::allowsReadPath`), outputs writable (`allowsWritePath`).
// Archives to unpack are untrusted: nothing lands outside the target folder
// and the sizes they declare are capped (platform/Zip.hpp).
#include <cstddef>
#include <string>

#include "host/PGPlugin.hpp"

// Answer codes of the plugin.
enum class PGZipError : int {
    Failed = -1,           // archive or output path missing, image format refused
    SourceMissing = -4,    // source missing or not readable
    ImageFailed = -99,     // image rotation, crop or encoding failed, target size over the cap
    WriteFailed = -5,      // writing the image file failed
    TargetExists = 1,      // archive or image output exists
    CreateFailed = 3,      // zip creation failed, refused image data, video encoder made no file
    UnzipFailed = 4,       // unzip failed or archive refused
    NotWritable = 5,       // output not writable
    ClipOrigin = 9,        // crop origin outside the image
};

class PGZip : public PGPlugin {
public:
    static void registerClass();

    // Callback id: index 2 for compress and decompress, 1 for the image and
    // video methods.
    std::size_t callbackIdIndexOf(const std::string& pageMethod) const override;

    void compress(const PGMethod& m);
    void decompress(const PGMethod& m);
    void compressImage(const PGMethod& m);
    void compressVideo(const PGMethod& m);

    // Code 9 has this plugin's own text; every other code the base plugin's.
    std::string errorMsgWithCode(int code) const override;

private:
    void answerError(const std::string& callbackId, PGZipError code);
};
