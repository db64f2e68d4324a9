#include "plugins/page/PagePlugins.hpp"

#include "host/PGPlugin.hpp"
#include "plugins/page/PGUI.hpp"
#include "plugins/page/PGNStorage.hpp"

void registerPagePlugins() {
    host::registerHostClasses();
    PGUI::registerClass();
    PGNStorage::registerClass();
}
