#include "plugins/page/PagePlugins.hpp"

#include "host/PGPlugin.hpp"

void registerPagePlugins() {
    host::registerHostClasses();
}
