/*
 * Routes the page's login calls to service objects that are built on demand. The first getServices
 * call runs loadServices, which turns class names from the feature settings into PGOauth
 * instances; until then lookup finds nothing and calls that have a callback are refused. Later
 * calls find their service by id, hand it the manager's current frame and start the operation.
 * From then on the service answers the callback itself, unless it declines by returning false.
 * When the page's frame closes the services stay, but let go of that frame.
 */
#include "plugins/commerce/login/PGOauthManager.hpp"

#include <cstdlib>

#include "host/PGPluginParamHelper.hpp"
#include "host/SLVCore.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "platform/AsciiText.hpp"
#include "platform/Device.hpp"
#include "platform/ObjectRuntime.hpp"

namespace {
namespace oauthmanager_detail {

constexpr const char* kAppleServiceClass = "PGAppleOauth";

// The callback id of a call routed to a service ([1]; "" when not text).
std::string serviceCallbackId(const PGMethod& m) {
    return PGPluginParamHelper::getString(m.arguments, 1).value_or("");
}

std::optional<nlohmann::json> paramsAt(const PGMethod& m, std::size_t index) {
    return PGPluginParamHelper::getObject(m.arguments, index);
}

}  // namespace oauthmanager_detail
}  // namespace

PGOauthManager::~PGOauthManager() { oauthServices_.reset(); }

// getServices names no service, so its callback id comes first. These positions must agree with
// the ones getServices and serviceCallbackId read.
std::size_t PGOauthManager::callbackIdIndexOf(const std::string& pageMethod) const {
    return pageMethod == "getServices" ? 0 : 1;
}

bool PGOauthManager::systemOffersAppleSignIn(const std::string& systemVersion) {
    // The leading number of the text, as a version like "13.2.1" reads; no
    // number at all reads 0.
    const char* text = systemVersion.c_str();
    // strtod stops at the first character that cannot continue the number: "13.2.1" reads as 13.2
    // and passes, "12.4" reads as 12.4 and does not.
    char* end = nullptr;
    double v = std::strtod(text, &end);
    if (end == text) v = 0;
    return v >= 13.0;
}

nlohmann::json PGOauthManager::supportOauth() const {
    auto ctx = appContext();
    return ctx ? ctx->featureList().getPuginExtend("OAuth") : nlohmann::json::object();
}

void PGOauthManager::loadServices() {
    // The presence of the list, even an empty one, marks the work as done, so later getServices
    // calls keep the same service objects and their state.
    if (oauthServices_) return;
    // Created before any early return, because getServices dereferences the list without a check.
    oauthServices_.emplace();
    oauthServices_->reserve(3);
    const auto* base = platform::classFromString("PGOauth");
    const bool appleOffered = systemOffersAppleSignIn(platform::Device::currentDevice().profile().systemVersion);
    const auto extend = supportOauth();
    if (!extend.is_object()) return;
    // Only the values matter, as class names. A JSON object is walked in sorted key order, so the
    // keys decide the order of the page's list and which service wins when two share an id.
    for (const auto& value : extend) {
        if (!value.is_string()) continue;
        const auto className = value.get<std::string>();
        if (className == oauthmanager_detail::kAppleServiceClass && !appleOffered) continue;
        const auto* cls = platform::classFromString(className);
        // The names come from settings, so the class is checked before an instance is made; a name
        // that is unknown or belongs to some other kind of class is skipped.
        if (!cls || !base || !cls->isSubclassOf(base)) continue;
        auto service = std::dynamic_pointer_cast<PGOauth>(cls->createInstance());
        if (!service) continue;
        service->initWithWebView(JSFrameContext(), appContext());
        service->setJSFrameContext(JSFrameContext());
        service->setAppContext(appContext());
        service->setName(name());
        service->setErrorURL(errorURL());
        // Must come after the setters: services read their saved state here, and dataFilePath
        // needs the application context to find the folder.
        service->initalize();
        oauthServices_->push_back(std::move(service));
    }
}

std::shared_ptr<PGOauth> PGOauthManager::getOauthObjectByType(const std::optional<std::string>& type) const {
    // The list is not built here, so a login sent before the first getServices finds no service
    // and is answered with -3.
    if (!type || !oauthServices_) return nullptr;
    const auto wanted = platform::asciiLower(*type);
    for (const auto& s : *oauthServices_)
        if (s->identify() && platform::asciiLower(*s->identify()) == wanted) return s;
    return nullptr;
}

std::shared_ptr<PGOauth> PGOauthManager::lookup(const PGMethod& m) const {
    // A service id that is not text names no service.
    return getOauthObjectByType(PGPluginParamHelper::getString(m.arguments, 0));
}

void PGOauthManager::getServices(const PGMethod& m) {
    loadServices();
    nlohmann::json list = nlohmann::json::array();
    for (const auto& s : *oauthServices_) {
        list.push_back(s->JSDict());
        // Services outlive a page frame, so each is given the current one again.
        s->setJSFrameContext(JSFrameContext());
    }
    toCallback(PGPluginParamHelper::getString(m.arguments, 0).value_or(""),
               SLVPluginResult::resultWithStatus(PGCommandStatusOK, std::move(list)));
}

void PGOauthManager::login(const PGMethod& m) {
    const auto cbid = oauthmanager_detail::serviceCallbackId(m);
    auto service = lookup(m);
    if (!service) return toErrorCallback(cbid, static_cast<int>(PGOauthError::Refused));
    // Set only once a service is found, so a refused call does not mark the application, and
    // before login starts, which may leave the application.
    SLVCore::Instance().setIsOauth_Pay_Share(true);
    service->setJSFrameContext(JSFrameContext());
    service->login(cbid, oauthmanager_detail::paramsAt(m, 2));
}

void PGOauthManager::preLogin(const PGMethod& m) { offerOrRefuse(m, &PGOauth::preLogin); }

void PGOauthManager::closeAuthView(const PGMethod& m) {
    auto service = lookup(m);
    // This method has no callback, so an unknown service ends the call silently.
    if (!service) return;
    service->setJSFrameContext(JSFrameContext());
    (void)service->closeAuthView();
}

SyncResult PGOauthManager::getCheckBoxState(const PGMethod& m) {
    auto service = lookup(m);
    // An unknown service and one without a check box look the same to the page: both give
    // undefined.
    auto state = service ? service->getCheckBoxState() : std::nullopt;
    return state ? resultWithBool(*state) : resultWithUndefined();
}

void PGOauthManager::authorize(const PGMethod& m) {
    const auto cbid = oauthmanager_detail::serviceCallbackId(m);
    auto service = lookup(m);
    if (service) service->setJSFrameContext(JSFrameContext());
    // Works like offerOrRefuse, but with parameters to pass on. The test stops at a missing
    // service, so authorize runs only on a real one.
    if (!service || !service->authorize(cbid, oauthmanager_detail::paramsAt(m, 2))) toErrorCallback(cbid, static_cast<int>(PGOauthError::Refused));
}

void PGOauthManager::logout(const PGMethod& m) { forwardOrRefuse(m, &PGOauth::logout); }

// For operations that return nothing. After the hand-over the manager does not answer, so the
// service must do so with the callback id.
void PGOauthManager::forwardOrRefuse(const PGMethod& m, void (PGOauth::*operation)(const std::string&)) {
    const auto cbid = oauthmanager_detail::serviceCallbackId(m);
    auto service = lookup(m);
    if (!service) return toErrorCallback(cbid, static_cast<int>(PGOauthError::Refused));
    service->setJSFrameContext(JSFrameContext());
    ((*service).*operation)(cbid);
}

void PGOauthManager::offerOrRefuse(const PGMethod& m, bool (PGOauth::*operation)(const std::string&)) {
    const auto cbid = oauthmanager_detail::serviceCallbackId(m);
    auto service = lookup(m);
    if (service) service->setJSFrameContext(JSFrameContext());
    // False means the service has declined and has not answered; a service that answers and also
    // returns false would make the page hear twice. The call through the member pointer is
    // virtual, so the service's override runs.
    if (!service || !((*service).*operation)(cbid)) toErrorCallback(cbid, static_cast<int>(PGOauthError::Refused));
}

void PGOauthManager::getUserInfo(const PGMethod& m) { forwardOrRefuse(m, &PGOauth::getUserInfo); }

void PGOauthManager::addPhoneNumber(const PGMethod& m) { offerOrRefuse(m, &PGOauth::addPhoneNumber); }

void PGOauthManager::onAppFrameWillClose(const std::shared_ptr<SLVCoreAppFrame>& frame) {
    auto own = JSFrameContext();
    // Closing some other page's frame must not disturb this manager's services.
    if (!frame || !own || frame != own) return;
    if (oauthServices_)
        for (const auto& s : *oauthServices_) {
            // Runs while the service still holds its frame, so the frame has to be cleared after
            // this call.
            s->onOwnFrameWillClose();  // what a service shows for the page leaves with it
            if (s->JSFrameContext() == frame) s->setJSFrameContext(nullptr);
        }
    setJSFrameContext(nullptr);
}

void PGOauthManager::registerClass() {
    // Registered along with the manager because loadServices looks the base class up by name.
    PGOauth::registerClass();
    host::registerPlugin<PGOauthManager>(
        "PGOauthManager",
        PGMethodTable<PGOauthManager>()
            .def("getServices", &PGOauthManager::getServices)
            .def("login", &PGOauthManager::login)
            .def("preLogin", &PGOauthManager::preLogin)
            .def("closeAuthView", &PGOauthManager::closeAuthView, PGAnswer::Nothing)  // no callback
            .def("getCheckBoxState", &PGOauthManager::getCheckBoxState)
            .def("authorize", &PGOauthManager::authorize)
            .def("logout", &PGOauthManager::logout)
            .def("getUserInfo", &PGOauthManager::getUserInfo)
            .def("addPhoneNumber", &PGOauthManager::addPhoneNumber));
}
