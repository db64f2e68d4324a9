#include "plugins/commerce/CommercePlugins.hpp"

#include "host/PGPlugin.hpp"

void registerCommercePlugins() {
    host::registerHostClasses();
}
