/*
 * Holds a dictionary in memory, loaded from a property-list file when the object is made, and
 * writes it back in the background. Changing methods touch memory only, except `clear`, which also
 * queues a save; other changes reach the disk once `save` or `commit` is called. The object's lock
 * guards the dictionary, while the shared serial queue orders the disk writes.
 */
#include "APSecSecuritySDK/Sources/utdid/UTDIDPersistentFile.hpp"

#include <system_error>

#include "APSecSecuritySDK/Sources/common/ComponentLog.hpp"
#include "platform/FileUtil.hpp"
#include "platform/MainLoop.hpp"
#include "platform/PropertyList.hpp"
#include "platform/Sandbox.hpp"

namespace apsec {

// Carries the two paths from the factory to the public constructor. Being defined only here, it
// keeps code elsewhere from building an object without `createWithFile`.
struct UTDIDPersistentFile::Private {
    std::filesystem::path folder;
    std::filesystem::path file;
};

namespace {

// One queue for every store file keeps the writes in the order they were asked.
platform::SerialQueue& saveQueue() {
    static auto* queue = new platform::SerialQueue("com.utdid.persistentfile");  // lives as long as the process
    return *queue;
}

}  // namespace

std::shared_ptr<UTDIDPersistentFile> UTDIDPersistentFile::createWithFile(const std::string& folder,
                                                                         const std::string& file) {
    if (folder.empty() || file.empty()) return nullptr;
    // For example, folder ".UTSystemConfig" and file "Tavel" give Documents/.UTSystemConfig/Tavel.
    const auto dir = platform::Sandbox::shared().documents() / folder;
    return std::make_shared<UTDIDPersistentFile>(Private{dir, dir / file});
}

UTDIDPersistentFile::UTDIDPersistentFile(Private p)
    : mOurDocumentPath(std::move(p.folder)), mFilePath(std::move(p.file)) {
    std::error_code ec;
    // The error code keeps a failure from throwing; `writeNow` tries to make the folder again.
    std::filesystem::create_directories(mOurDocumentPath, ec);
    if (auto bytes = platform::readFile(mFilePath)) {
        auto parsed = platform::parsePropertyList(*bytes);
        if (parsed && parsed->is_object()) mData = std::move(*parsed);
    }
}

nlohmann::json UTDIDPersistentFile::dataDict() const {
    std::lock_guard lock(mutex_);
    return mData;
}

void UTDIDPersistentFile::setDataDict(const nlohmann::json& dict) {
    // The dictionary must stay an object, since the keyed reads and changes depend on it.
    if (!dict.is_object()) return;
    std::lock_guard lock(mutex_);
    mData = dict;
}

void UTDIDPersistentFile::setObject(const nlohmann::json& value, const std::string& key) {
    if (value.is_null() || key.empty()) return;
    std::lock_guard lock(mutex_);
    mData[key] = value;
}

void UTDIDPersistentFile::removeObjectForKey(const std::string& key) {
    std::lock_guard lock(mutex_);
    mData.erase(key);
}

std::vector<std::string> UTDIDPersistentFile::allKeys() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> keys;
    for (auto it = mData.begin(); it != mData.end(); ++it) keys.push_back(it.key());
    return keys;
}

nlohmann::json UTDIDPersistentFile::objectForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = mData.find(key);
    return it == mData.end() ? nlohmann::json() : *it;
}

void UTDIDPersistentFile::save() {
    // The captured shared pointer keeps the object alive until its write has run, even if the last
    // outside owner lets go first. The object must therefore be owned by a shared_ptr.
    saveQueue().async([self = shared_from_this()] { self->writeNow(); });
}

void UTDIDPersistentFile::clear() {
    {
        std::lock_guard lock(mutex_);
        mData = nlohmann::json::object();
    }
    save();
}

void UTDIDPersistentFile::writeNow() {
    std::optional<std::string> xml;
    {
        // The lock covers only the conversion to text, so readers and changes do not wait for the
        // disk.
        std::lock_guard lock(mutex_);
        xml = platform::writeXMLPropertyList(mData);
    }
    if (!xml) {
        // Returning here leaves the file on disk as it was.
        logLine("UTDIDPersistentFile: the dictionary has no property-list form; not saved");
        return;
    }
    std::error_code ec;
    std::filesystem::create_directories(mOurDocumentPath, ec);
    // A failed write is only logged, as the caller of `save` has long since returned; the
    // dictionary stays in memory for a later save.
    if (!platform::writeFileAtomically(mFilePath, std::vector<std::uint8_t>(xml->begin(), xml->end())))
        logLine("UTDIDPersistentFile: the store file could not be written");
}

}  // namespace apsec
