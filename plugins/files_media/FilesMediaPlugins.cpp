#include "plugins/files_media/FilesMediaPlugins.hpp"

#include "host/PGPlugin.hpp"

void registerFilesMediaPlugins() {
    host::registerHostClasses();
}
