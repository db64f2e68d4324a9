#include "plugins/page/PagePlugins.hpp"

#include "host/PGPlugin.hpp"
#include "plugins/page/PGUI.hpp"

void registerPagePlugins() {
    host::registerHostClasses();
    PGUI::registerClass();
}
