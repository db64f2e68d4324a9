#pragma once
// Feature plugin behind the page's share interface: routes page calls to the
// share services by type, keeps the page's authorisation controls and shares
// through the system share sheet.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/PGPlugin.hpp"
#include "platform/ShareSheet.hpp"
#include "plugins/commerce/share/PGShare.hpp"

// Codes of the manager's own answers, with their texts.
enum PGShareManagerCode : int {
    PGShareManagerUserCancelled = -2,   // the user closed the system sheet without sharing
    PGShareManagerShareFailed = -3,     // no sheet, or no service takes a mini program or chat
};
inline constexpr const char* kPGShareManagerUserCancelledText = "user cancelled";
inline constexpr const char* kPGShareManagerShareFailedText = "share error";

class PGShareManager : public PGPlugin {
public:
    // Images of a system share: each transfer's time limit and the most bytes
    // one image may have.
    static constexpr double kImageTimeoutSeconds = 30;
    static constexpr std::size_t kMaxImageBytes = 10u * 1024 * 1024;

    ~PGShareManager() override;

    // Page methods.
    void getServices(const PGMethod& m);                    // [0] cbid
    virtual void authorize(const PGMethod& m);              // [0] cbid, [1] type
    void forbid(const PGMethod& m);                         // [0] type; no answer
    virtual void send(const PGMethod& m);                   // [0] cbid, [1] type, [2] message
    void launchMiniProgram(const PGMethod& m);              // [0] cbid, [1] type, [2] options
    void openCustomerServiceChat(const PGMethod& m);        // [0] cbid, [1] type, [2] options
    void create(const PGMethod& m);                         // [0] id, [1] cbid, [2] visible, [3..6] x y w h
    void load(const PGMethod& m);                           // [0] id, [1] type; no answer
    void setVisible(const PGMethod& m);                     // [0] id, [1] visible; no answer
    // The sheet leaves with the page: a page that closes takes its sheet
    // off screen (and what other pages show above it, each answering as
    // swept) without an answer to it.
    virtual void sendWithSystem(const PGMethod& m);         // [0] cbid, [1] message

    std::size_t callbackIdIndexOf(const std::string& pageMethod) const override;
    void onAppStarted(const nlohmann::json& options) override;
    void onAppFrameWillClose(const std::shared_ptr<SLVCoreAppFrame>& frame) override;

    // The first service whose type equals `type` without regard to case.
    std::shared_ptr<PGShare> getShareObjectByType(const std::optional<std::string>& type) const;
    // Creates the service of `type` unless one exists; the service or nullptr.
    virtual std::shared_ptr<PGShare> createShareByType(const std::string& type);
    // Creates a service for every type of `supportShare`.
    virtual void loadServices();
    // Service type → class name.
    virtual nlohmann::json supportShare() const;
    // A URL for a page path: http(s) and file URLs as they are, other paths
    // resolved against the calling page's base. nullopt when it names nothing.
    std::optional<std::string> urlWithPath(const std::string& path) const;
    // Whether a picture file of a message may be read: a page's only where a
    // page may read; the host's own panel overrides this for its icon.
    virtual bool mayReadPictureFile(const std::string& path) const;

    bool shareLoaded = false;
    const std::vector<std::shared_ptr<PGShare>>& services() const { return shareServices_; }
    std::shared_ptr<PGShareControl> control(const std::string& id) const;

    static void registerClass();

protected:
    struct PendingSystemShare {
        std::string callbackId;
        std::optional<std::string> content;
        std::optional<std::string> href;
    };
    // Shows the system sheet with the text, the loaded images and the link.
    void presentSystemShare(const PendingSystemShare& share, std::vector<platform::ActivityItem> images);
    // Hands a new service what it takes from the manager and keeps it.
    void adoptService(const std::shared_ptr<PGShare>& service);
    static std::shared_ptr<PGShare> instantiateService(const nlohmann::json& className);
    // The service an authorize or send call names ([1]), handed the calling
    // page; nullptr once the call is answered 640018 for an unknown type.
    std::shared_ptr<PGShare> serviceForShareCall(const PGMethod& m);

    std::vector<std::shared_ptr<PGShare>> shareServices_;
    bool servicesCreated_ = false;
    // The system sheet this page shows, and whether the page has closed (a
    // sheet whose images arrive after that is not shown).
    std::weak_ptr<platform::UIActivityViewController> systemSheet_;
    bool pageClosed_ = false;
    std::map<std::string, std::shared_ptr<PGShareControl>> shareControlServices_;
};
