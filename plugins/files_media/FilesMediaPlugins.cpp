#include "plugins/files_media/FilesMediaPlugins.hpp"

#include "host/PGPlugin.hpp"
#include "plugins/files_media/PGFile.hpp"

void registerFilesMediaPlugins() {
    host::registerHostClasses();
    PGFile::registerClass();
}
