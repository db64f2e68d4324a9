#include "plugins/files_media/PGCache.hpp"

#include <filesystem>

#include "host/PGPluginParamHelper.hpp"
#include "host/PTFSUtil.hpp"
#include "host/SLVCore.hpp"
#include "platform/CookieStore.hpp"
#include "platform/MainLoop.hpp"
#include "platform/Sandbox.hpp"
#include "platform/URLCache.hpp"

namespace fs = std::filesystem;
namespace ph = PGPluginParamHelper;

void PGCache::registerClass() {
    PGMethodTable<PGCache> t;
    t.def("clear", &PGCache::clear).def("calculate", &PGCache::calculate);
    host::registerPlugin<PGCache>("PGCache", std::move(t));
}

const std::string& PGCache::getCacheFile() {
    if (_cacheFileName.empty()) _cacheFileName = (platform::Sandbox::shared().library() / "Caches").string();
    return _cacheFileName;
}

void PGCache::clear(const PGMethod& m) {
    if (m.arguments.empty()) return;
    const std::string cb = ph::getString(m.arguments, 0).value_or("");
    platform::CookieStore::shared().removeAll();
    platform::URLCache::shared().removeAllCachedResponses();
    std::error_code ec;
    const std::string dir = getCacheFile();
    fs::remove_all(dir, ec);
    fs::create_directories(dir, ec);
    toSucessCallback(cb, "sucess");
}

void PGCache::calculate(const PGMethod& m) {
    if (m.arguments.empty()) return;
    const std::string cb = ph::getString(m.arguments, 0).value_or("");
    const std::string dir = platform::Sandbox::shared().caches().string();
    std::weak_ptr<PGCache> weak = std::static_pointer_cast<PGCache>(shared_from_this());
    platform::MainLoop::shared().runInBackground([weak, cb, dir] {
        const std::uint64_t size = PTFSUtil::folderSizeAtPath(dir);
        SLVCore::Instance().runInMainThread([weak, cb, size] {
            if (auto self = weak.lock()) self->toSucessCallback(cb, static_cast<std::int64_t>(size));
        });
    });
}
