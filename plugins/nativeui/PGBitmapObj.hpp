#pragma once
// A bitmap object of the native view plugin: a named image that page script
// keeps in native memory, optionally backed by a file it reloads from.
//
// The image is an immutable `SLVImageRef`: work off the main queue takes the
// reference it was given (a snapshot) and never touches the bitmap itself;
// its result is applied on the main queue by the `adopt…` members. Every
// other member is for the main queue.
//
// Files: a bitmap may be backed by a file it was loaded from, one a save
// wrote, or a backup file of its own in the host's temporary directory. Only
// the backup files it created itself are deleted, when the bitmap goes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/SLVImage.hpp"
#include "platform/Views.hpp"

class PGBitmapObj {
public:
    // Answer codes of the bitmap API.
    enum Code : int {
        Ok = 0,
        TargetExists = 1,          // save target exists, overwriting not asked for
        BadArguments = -1,         // also a path that maps nowhere or may not be used
        NoFile = -4,               // nothing to load at the path
        WriteFailed = -5,
        NotDataURL = 9,
        UnsupportedImage = 10,     // not an image, or over the pixel cap
        NoImageData = 11,
        ConversionFailed = 12,     // encoding failed, or an empty clip or capture
        BitmapNotFound = 13,       // also a capture that came out all white
        UnknownWebview = -99,
    };
    // The text for codes 9–13; nullopt for any other code.
    static std::optional<std::string> messageFor(int code);

    enum Format { PNG = 0, JPEG = 1 };

    // A bitmap backed by `path` when that file exists, else by its variant for
    // `screenScale` ("a@2x.png") when that exists, else by nothing. Reads no
    // pixel.
    static std::shared_ptr<PGBitmapObj> initWithPath(const std::string& path, int screenScale);
    PGBitmapObj() = default;
    ~PGBitmapObj();
    PGBitmapObj(const PGBitmapObj&) = delete;
    PGBitmapObj& operator=(const PGBitmapObj&) = delete;

    // The image; when there is none and a backing file is set, the file is
    // read now (the image then matches its file: no backup needed).
    SLVImageRef imgObj();
    // The image in memory, without loading.
    const SLVImageRef& imageInMemory() const { return imgObj_; }
    // A different image (nil included) needs a backup; the same one changes nothing.
    void setImgObj(SLVImageRef image);
    bool imgObjNeedBackup() const { return imgObjNeedBackup_; }

    std::optional<std::string> uuid;      // the page's bitmap id
    std::optional<std::string> createId;  // the page's optional second name
    const std::string& autoLoadResPath() const { return autoLoadResPath_; }
    // "jpeg", "png", "gif", "tiff", "webp" of the last file loaded, or nullopt.
    const std::optional<std::string>& imageType() const { return imageType_; }

    // By the leading bytes; nullopt for empty or unknown data.
    static std::optional<std::string> contentTypeForImageData(const std::uint8_t* data, std::size_t size);
    // N of a file named "…@Nx.ext" (also without extension), else 1.
    static int scaleOfPath(const std::string& path);
    // Decodes a file under the pixel cap, at the scale its name gives.
    static SLVImageRef imageWithContentsOfFile(const std::string& path);

    // ---- loading a file: read anywhere, adopt on the main queue
    struct Loaded {
        int code = NoFile;
        std::string path;  // the file that was read
        std::optional<std::string> type;
        SLVImageRef image;
    };
    // The file at `path`, else its variant for `screenScale`: -4 when neither
    // exists, 10 when it holds no image the platform reads, else 0.
    static Loaded readImageFile(const std::string& path, int screenScale);
    void adoptLoaded(const Loaded& loaded);

    // Base64 text or a "data:…;base64,…" URL; answers 0, 9 or 10 at once.
    int loadBase64Data(const std::string& text);

    // ---- saving: encode and write anywhere, adopt on the main queue
    struct SaveRequest {
        std::string path;
        bool overwrite = false;
        Format format = JPEG;
        double quality = 0.5;  // 0.2 … 1.0
        bool hasClip = false;
        platform::CGRect clipRect;  // points
    };
    struct Saved {
        int code = ConversionFailed;
        std::string path;  // the file written (the scale variant for a scaled image)
        bool clipped = false;
        nlohmann::json metaData;  // {"path", "w", "h", "size"} when code is 0
    };
    static Saved saveImage(const SLVImageRef& image, const SaveRequest& request);
    // A finished save: an unclipped PNG of the image the bitmap still holds
    // becomes its backing file; anything else leaves the bitmap as it is.
    void adoptSaved(const SLVImageRef& savedImage, const SaveRequest& request, const Saved& saved);
    // Both steps at once, on the calling thread.
    int saveToFile(const SaveRequest& request, nlohmann::json* metaData);

    // Frees the image's memory. When the image is not its backing file's
    // content it is first written as PNG to the bitmap's own backup file; if
    // that fails the image stays in memory. False when nothing was freed.
    bool recycle();

    // {"__id__": uuid, "id": createId or null}; nullopt without a uuid.
    std::optional<nlohmann::json> toJSON() const;
    // "data:image/png;base64,…" for a PNG bitmap, else JPEG at quality 0.5;
    // nullopt when there is no image or encoding fails.
    std::optional<std::string> toBase64Data();
    static std::optional<std::string> dataURL(const SLVImage& image, bool png);

    // Files this bitmap created and will delete (its backup files).
    const std::vector<std::string>& ownedFiles() const { return ownedFiles_; }

private:
    std::string backupPathFor(double scale);

    SLVImageRef imgObj_;
    bool imgObjNeedBackup_ = false;
    std::string autoLoadResPath_;
    std::optional<std::string> imageType_;
    std::string backupBase_;  // the backup file's name before any scale marker
    std::vector<std::string> ownedFiles_;
};
