#pragma once
// A payment channel (base class) and the feature plugin that routes the
// page's payment calls to its channels by channel id.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/PGPlugin.hpp"

class PGPlatby : public PGPlugin {
public:
    PGPlatby() = default;
    ~PGPlatby() override = default;

    const std::string& type() const { return type_; }
    void setType(const std::string& v) { type_ = v; }
    const std::string& description() const { return description_; }
    void setDescription(const std::string& v) { description_ = v; }
    bool serviceReady() const { return serviceReady_; }
    void setServiceReady(bool v) { serviceReady_ = v; }

    // {"description", "id", "serviceReady"} for the channel list.
    virtual nlohmann::json JSDict();
    // What a channel supports; the base does nothing.
    virtual void request(const PGMethod&) {}
    // A channel without orders of its own answers -3 ("Service not supported")
    // to the callback [1], so the page does not wait for ever.
    virtual void requestOrder(const PGMethod& m);
    virtual void installService() {}
    virtual void restoreComplateRequest(const PGMethod&) {}
    virtual void addRequestListener(const PGMethod&) {}
    virtual void removeRequestListener(const PGMethod&) {}
    virtual std::optional<nlohmann::json> appStoreReceipt() { return std::nullopt; }
    virtual void finishTransactionRequest(const PGMethod&) {}

private:
    std::string type_;
    std::string description_;
    bool serviceReady_ = true;
};

// Feature "Payment". Channels are made by class name from the feature's
// extend dictionary at the page's first `getChannels` and live as long as
// the manager.
class PGPlatbyManager : public PGPlugin {
public:
    ~PGPlatbyManager() override;

    void getChannels(const PGMethod& m);
    void request(const PGMethod& m);
    void requestOrder(const PGMethod& m);
    void addRequestListener(const PGMethod& m);
    void removeRequestListener(const PGMethod& m);
    void restoreComplateRequest(const PGMethod& m);
    void finishTransactionRequest(const PGMethod& m);
    SyncResult appStoreReceipt(const PGMethod& m);
    void installService(const PGMethod& m);

    std::size_t callbackIdIndexOf(const std::string& pageMethod) const override;
    void onAppFrameWillClose(const std::shared_ptr<SLVCoreAppFrame>& frame) override;

    // The channel whose type equals `type` without regard to case, first in
    // list order; nullptr before the list is built.
    std::shared_ptr<PGPlatby> getShareObjectByType(const std::optional<std::string>& type) const;
    const std::vector<std::shared_ptr<PGPlatby>>* channels() const { return payServices_ ? &*payServices_ : nullptr; }

    static void registerClass();

private:
    nlohmann::json supportShare() const;
    void loadServices();
    std::shared_ptr<PGPlatby> lookup(const PGMethod& m) const;

    std::optional<std::vector<std::shared_ptr<PGPlatby>>> payServices_;
};
