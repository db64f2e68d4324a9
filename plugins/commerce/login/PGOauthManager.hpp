#pragma once
// Feature "OAuth": the page's login interface. Login services are made by
// class name from the feature's extend dictionary at the page's first
// `getServices` and live as long as the manager; every other call is routed
// to the service whose id the page passes first.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/PGPlugin.hpp"
#include "plugins/commerce/login/PGOauth.hpp"

class PGOauthManager : public PGPlugin {
public:
    ~PGOauthManager() override;

    // Page methods ([0] service id, [1] callback id unless said otherwise).
    // Each answers once unless said otherwise; a call for no service answers
    // -3 where the method has a callback.
    // [0] callback id: the services' {"id", "description", "nativeClient"}.
    void getServices(const PGMethod& m);
    // [2] parameters (a dictionary, else none). Marks the application as
    // leaving for a login.
    void login(const PGMethod& m);
    // -3 when the service declines.
    void preLogin(const PGMethod& m);
    // Never answers.
    void closeAuthView(const PGMethod& m);
    // Synchronous: the service's check box state, undefined when it has none.
    SyncResult getCheckBoxState(const PGMethod& m);
    // [2] parameters; -3 when the service declines.
    void authorize(const PGMethod& m);
    void logout(const PGMethod& m);
    void getUserInfo(const PGMethod& m);
    // -3 when the service declines (the services of this program all do).
    void addPhoneNumber(const PGMethod& m);

    std::size_t callbackIdIndexOf(const std::string& pageMethod) const override;
    void onAppFrameWillClose(const std::shared_ptr<SLVCoreAppFrame>& frame) override;

    // The first service whose id equals `type` without regard to case;
    // nullptr for no id, before the list is built, or without a match.
    std::shared_ptr<PGOauth> getOauthObjectByType(const std::optional<std::string>& type) const;
    const std::vector<std::shared_ptr<PGOauth>>* services() const {
        return oauthServices_ ? &*oauthServices_ : nullptr;
    }
    static int authorizeStatus() { return 3; }

    // Whether a system of this version offers the system sign-in ("13.0" and
    // later; the version is read as a number, "12.4" is below).
    static bool systemOffersAppleSignIn(const std::string& systemVersion);

    static void registerClass();

private:
    nlohmann::json supportOauth() const;
    void loadServices();
    std::shared_ptr<PGOauth> lookup(const PGMethod& m) const;
    // Hands the call to the named service's `operation` with the callback id; -3 when none is named.
    void forwardOrRefuse(const PGMethod& m, void (PGOauth::*operation)(const std::string&));
    // The same for an operation the service may decline (false): -3 then too.
    void offerOrRefuse(const PGMethod& m, bool (PGOauth::*operation)(const std::string&));

    std::optional<std::vector<std::shared_ptr<PGOauth>>> oauthServices_;
};
