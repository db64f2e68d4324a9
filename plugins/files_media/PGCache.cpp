/*
 * Clears the application's stored web data and measures its caches folder for the page. Clearing
 * runs to its end on the main thread before it answers; measuring copies the folder's path into a
 * job for runThenReply, and the byte count is answered from the reply. Both actions do nothing
 * when the call has no arguments, since there is then no callback id to answer.
 */
#include "plugins/files_media/PGCache.hpp"

#include <filesystem>

#include "host/BackgroundReply.hpp"
#include "host/PTFSUtil.hpp"
#include "platform/CookieStore.hpp"
#include "platform/MainLoop.hpp"
#include "platform/Sandbox.hpp"
#include "platform/URLCache.hpp"

namespace fs = std::filesystem;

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
    QV_ASSERT_MAIN_THREAD();
    if (m.arguments.empty()) return;
    const std::string cb = callbackIdOf(m);
    platform::CookieStore::shared().removeAll();
    platform::URLCache::shared().removeAllCachedResponses();
    std::error_code ec;
    const std::string dir = getCacheFile();
    fs::remove_all(dir, ec);
    // remove_all deletes the folder along with its contents, so it is made again at once for
    // whatever writes there next.
    fs::create_directories(dir, ec);
    toSucessCallback(cb, "sucess");
}

void PGCache::calculate(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    if (m.arguments.empty()) return;
    const std::string cb = callbackIdOf(m);
    const std::string dir = platform::Sandbox::shared().caches().string();
    host::runThenReply(
        weakSelf<PGCache>(), [dir] { return PTFSUtil::folderSizeAtPath(dir); },
        [cb](PGCache& self, std::uint64_t size) { self.toSucessCallback(cb, static_cast<std::int64_t>(size)); });
}
