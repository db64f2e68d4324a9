/*
 * Registers the host's own classes first, then calls registerClass once for each of the seven page
 * plugins included here; another page plugin needs both its header and its call.
 */
#include "plugins/page/PagePlugins.hpp"

#include "host/PGPlugin.hpp"
#include "plugins/page/PGUI.hpp"
#include "plugins/page/PGNStorage.hpp"
#include "plugins/page/PGAccelerometer.hpp"
#include "plugins/page/PGProximity.hpp"
#include "plugins/page/PGNavigator.hpp"
#include "plugins/page/PGXHR.hpp"
#include "plugins/page/PGInvocation.hpp"

void registerPagePlugins() {
    host::registerHostClasses();
    PGUI::registerClass();
    PGNStorage::registerClass();
    PGAccelerometer::registerClass();
    PGProximity::registerClass();
    PGNavigator::registerClass();
    PGXHR::registerClass();
    PGInvocation::registerClass();
}
