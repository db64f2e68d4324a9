/*
 * Routes the page's payment calls to channel objects picked by the channel id in argument 0, and
 * gives the channel base its default answers. The list is built once, inside getChannels; until
 * then a lookup finds nothing, so a call made earlier is answered as if the channel did not exist.
 * Calls that start a payment or change a listener pass the manager's current frame context to the
 * channel first, because the channel answers the page itself. When that frame closes, the manager
 * and its channels let go of it, but the channels stay in the list.
 */
#include "plugins/commerce/payment/PGPlatby.hpp"

#include "host/PGPluginParamHelper.hpp"
#include "host/SLVCore.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "platform/AsciiText.hpp"
#include "platform/ObjectRuntime.hpp"

nlohmann::json PGPlatby::JSDict() {
    return nlohmann::json{{"description", description_}, {"id", type_}, {"serviceReady", serviceReady_}};
}

PGPlatbyManager::~PGPlatbyManager() { payServices_.reset(); }

// Gives the position of the callback id in the page's arguments. It has to agree with the index
// each handler below reads: request takes channel, order, callback (2), requestOrder takes
// channel, callback (1), and getChannels has the callback first (0).
std::size_t PGPlatbyManager::callbackIdIndexOf(const std::string& pageMethod) const {
    if (pageMethod == "request") return 2;
    if (pageMethod == "requestOrder" || pageMethod == "addRequestListener") return 1;
    return 0;
}

nlohmann::json PGPlatbyManager::supportShare() const {
    auto ctx = appContext();
    return ctx ? ctx->featureList().getPuginExtend("Payment") : nlohmann::json::object();
}

void PGPlatbyManager::loadServices() {
    // The engaged optional marks the list as built, not its size, so a list that came out empty is
    // not built again.
    if (payServices_) return;
    payServices_.emplace();
    payServices_->reserve(3);
    const auto* base = platform::classFromString("PGPlatby");
    // Iterating a JSON object visits its values, so the class names are the values and the keys
    // only decide the order.
    for (const auto& value : supportShare()) {
        if (!value.is_string()) continue;
        const auto* cls = platform::classFromString(value.get<std::string>());
        // A name with no class, or a class outside the PGPlatby family, is skipped without
        // stopping the rest. If the base itself is not registered, no entry passes.
        if (!cls || !base || !cls->isSubclassOf(base)) continue;
        // Creation runs the class's registered factory, so a channel that configures itself there
        // has its type and description set before the lines below read them.
        auto channel = std::dynamic_pointer_cast<PGPlatby>(cls->createInstance());
        if (!channel) continue;
        channel->setJSFrameContext(JSFrameContext());
        channel->setAppContext(appContext());
        channel->setName(name());
        channel->setErrorURL(errorURL());
        channel->setContent(channel->description());
        payServices_->push_back(std::move(channel));
    }
}

std::shared_ptr<PGPlatby> PGPlatbyManager::getShareObjectByType(const std::optional<std::string>& type) const {
    if (!type || !payServices_) return nullptr;
    // Both sides are lowered, so "WXPay" from the page finds the channel "wxpay".
    for (const auto& c : *payServices_)
        if (platform::asciiLower(c->type()) == platform::asciiLower(*type)) return c;
    return nullptr;
}

std::shared_ptr<PGPlatby> PGPlatbyManager::lookup(const PGMethod& m) const {
    return getShareObjectByType(PGPluginParamHelper::getString(m.arguments, 0));
}

void PGPlatbyManager::getChannels(const PGMethod& m) {
    loadServices();
    nlohmann::json list = nlohmann::json::array();
    for (const auto& c : *payServices_) {
        // JSDict is virtual: a channel may refresh its readiness here, so the list shows the state
        // at this call and not at creation.
        list.push_back(c->JSDict());
        c->setJSFrameContext(JSFrameContext());
    }
    toCallback(PGPluginParamHelper::getString(m.arguments, 0).value_or(""),
               SLVPluginResult::resultWithStatus(PGCommandStatusOK, std::move(list)));
}

void PGPlatbyManager::request(const PGMethod& m) {
    auto channel = lookup(m);
    if (!channel) return toErrorCallback(PGPluginParamHelper::getString(m.arguments, 2).value_or(""), -3);
    // Set only once a channel is found and before it starts, so a request for an unknown channel
    // leaves the flag untouched.
    SLVCore::Instance().setIsOauth_Pay_Share(true);
    channel->setJSFrameContext(JSFrameContext());
    channel->request(m);
}

void PGPlatby::requestOrder(const PGMethod& m) {
    toErrorCallback(PGPluginParamHelper::getString(m.arguments, 1).value_or(""), -3);
}

void PGPlatbyManager::requestOrder(const PGMethod& m) {
    auto channel = lookup(m);
    if (!channel) return toErrorCallback(PGPluginParamHelper::getString(m.arguments, 1).value_or(""), -3);
    channel->setJSFrameContext(JSFrameContext());
    channel->requestOrder(m);
}

void PGPlatbyManager::addRequestListener(const PGMethod& m) {
    auto channel = lookup(m);
    if (!channel) return toErrorCallback(PGPluginParamHelper::getString(m.arguments, 1).value_or(""), -3);
    channel->setJSFrameContext(JSFrameContext());
    channel->addRequestListener(m);
}

void PGPlatbyManager::removeRequestListener(const PGMethod& m) {
    auto channel = lookup(m);
    if (!channel) return;
    channel->setJSFrameContext(JSFrameContext());
    channel->removeRequestListener(m);
}

void PGPlatbyManager::restoreComplateRequest(const PGMethod& m) {
    if (auto channel = lookup(m)) channel->restoreComplateRequest(m);
}

void PGPlatbyManager::finishTransactionRequest(const PGMethod& m) {
    if (auto channel = lookup(m)) channel->finishTransactionRequest(m);
}

SyncResult PGPlatbyManager::appStoreReceipt(const PGMethod& m) {
    // An unknown channel and a channel without a receipt both give null; the page cannot tell them
    // apart.
    auto channel = lookup(m);
    if (!channel) return resultWithNull();
    auto receipt = channel->appStoreReceipt();
    return receipt ? resultWithJSON(*receipt) : resultWithNull();
}

void PGPlatbyManager::installService(const PGMethod& m) {
    if (auto channel = lookup(m)) channel->installService();
}

void PGPlatbyManager::onAppFrameWillClose(const std::shared_ptr<SLVCoreAppFrame>& frame) {
    auto own = JSFrameContext();
    // Another page's frame must not detach this one. The test on own also keeps an already
    // detached manager from going further.
    if (!frame || !own || frame != own) return;
    if (payServices_)
        for (const auto& c : *payServices_) c->setJSFrameContext(nullptr);
    setJSFrameContext(nullptr);
}

void PGPlatbyManager::registerClass() {
    // Registers the base under the name that loadServices looks up and that the channel classes
    // give as their parent.
    host::registerPlugin<PGPlatby>("PGPlatby", PGMethodTable<PGPlatby>());
    host::registerPlugin<PGPlatbyManager>(
        "PGPlatbyManager",
        PGMethodTable<PGPlatbyManager>()
            .def("getChannels", &PGPlatbyManager::getChannels)
            .def("request", &PGPlatbyManager::request)
            .def("requestOrder", &PGPlatbyManager::requestOrder)
            .def("addRequestListener", &PGPlatbyManager::addRequestListener, PGAnswer::Stream)  // every transaction
            // No callback: a channel id only.
            .def("removeRequestListener", &PGPlatbyManager::removeRequestListener, PGAnswer::Nothing)
            .def("restoreComplateRequest", &PGPlatbyManager::restoreComplateRequest, PGAnswer::Nothing)
            .def("finishTransactionRequest", &PGPlatbyManager::finishTransactionRequest, PGAnswer::Nothing)
            .def("appStoreReceipt", &PGPlatbyManager::appStoreReceipt)
            .def("installService", &PGPlatbyManager::installService, PGAnswer::Nothing));  // no callback
}
