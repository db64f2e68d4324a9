/*
 * Hands the login, payment and share plugin classes to the object runtime in one call, after the
 * host's own classes.
 */
#include "plugins/commerce/CommercePlugins.hpp"

#include "host/PGPlugin.hpp"
#include "plugins/commerce/login/PGAppleOauth.hpp"
#include "plugins/commerce/login/PGOauthManager.hpp"
#include "plugins/commerce/login/PGWXOauth.hpp"
#include "plugins/commerce/payment/PGAlixPay.hpp"
#include "plugins/commerce/payment/PGPlatby.hpp"
#include "plugins/commerce/payment/PGWXPay.hpp"
#include "plugins/commerce/share/PGShareManager.hpp"
#include "plugins/commerce/share/PGWXShare.hpp"
#include "plugins/commerce/share/QVKivAdWmApi.hpp"

void registerCommercePlugins() {
    // The host's classes go in ahead of the plugins: a registration can name its parent as text,
    // as PGAppleOauth's does with "PGOauth".
    host::registerHostClasses();
    PGPlatbyManager::registerClass();
    PGOauthManager::registerClass();
    PGWXOauth::registerClass();
    PGAppleOauth::registerClass();
    PGWXPay::registerClass();
    PGAlixPay::registerClass();
    QVKivAdWmApi::registerClass();
    PGShareManager::registerClass();
    PGWXShare::registerClass();
}
