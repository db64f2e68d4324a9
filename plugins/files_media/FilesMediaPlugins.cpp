/*
 * Registers the host's own classes and then the file, log, cache, zip and audio plugins, each
 * through its own registerClass().
 */
#include "plugins/files_media/FilesMediaPlugins.hpp"

#include "host/PGPlugin.hpp"
#include "plugins/files_media/PGAudio.hpp"
#include "plugins/files_media/PGCache.hpp"
#include "plugins/files_media/PGFile.hpp"
#include "plugins/files_media/PGLog.hpp"
#include "plugins/files_media/PGZip.hpp"

void registerFilesMediaPlugins() {
    host::registerHostClasses();
    PGFile::registerClass();
    PGLog::registerClass();
    PGCache::registerClass();
    PGZip::registerClass();
    PGAudio::registerClass();
}
