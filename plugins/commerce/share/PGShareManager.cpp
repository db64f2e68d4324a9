/*
 * Routes a page's share calls to services created from the app's feature configuration, and runs
 * the system share sheet itself. Configuration maps a type to a class name; the instances live in
 * shareServices_, and later calls look them up by type and point them at the current page before
 * forwarding. Embedded authorisation controls are kept by page-given id in shareControlServices_
 * and joined to a service by load(). A system share gathers its images off the main queue, then
 * returns to the main queue to show the sheet. Closing the page stops shares still loading and
 * dismisses a sheet still open.
 */
#include "plugins/commerce/share/PGShareManager.hpp"

#include <cmath>

#include "host/PGPluginParamHelper.hpp"
#include "host/PTPathUtil.hpp"
#include "host/SLVCore.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVCoreAppFrame.hpp"
#include "platform/AsciiText.hpp"
#include "platform/Image.hpp"
#include "platform/MainLoop.hpp"
#include "platform/ObjectRuntime.hpp"
#include "platform/ShareSheet.hpp"
#include "platform/Views.hpp"
#include "plugins/commerce/share/ShareDownload.hpp"
#include "plugins/commerce/share/ShareSheetActor.hpp"

namespace {
namespace sharemgr_detail {

// Where one image of a system share comes from: a remote address, or a file
// the page may read. Entries that are neither are dropped before loading.
using ImageSource = share_download::Source;

// Runs off the main queue: fetches and decodes each image, keeping the order
// and leaving out what does not load or decode.
std::vector<platform::ActivityItem> loadImages(const std::vector<ImageSource>& sources) {
    std::vector<platform::ActivityItem> out;
    for (const auto& src : sources) {
        auto data = share_download::load(src, PGShareManager::kImageTimeoutSeconds, PGShareManager::kMaxImageBytes);
        if (!data) continue;
        // Reading the header first turns away data that is no image before the costlier full
        // decode.
        auto header = platform::image::probe(*data);
        if (!header) continue;
        // Decoded to be sure the bytes are a whole image, not just a header.
        auto pixels = platform::image::decode(*data);
        if (!pixels || pixels->empty()) continue;
        // The item carries the original encoded bytes; the decoded pixels give only the size and
        // are then discarded.
        out.push_back(platform::ActivityItem::ofImage(pixels->width, pixels->height, std::move(*data)));
    }
    return out;
}

}  // namespace sharemgr_detail
}  // namespace

PGShareManager::~PGShareManager() {
    shareControlServices_.clear();
    shareServices_.clear();
}

// "create" has the control's id at 0, which moves its callback id to 1.
std::size_t PGShareManager::callbackIdIndexOf(const std::string& pageMethod) const {
    if (pageMethod == "create") return 1;
    return 0;
}

// Gives the configured object of share type to class name. The plugin's own name is tried first,
// then the feature name, then "Share". Without an app context the object is empty, so no service
// is created.
nlohmann::json PGShareManager::supportShare() const {
    auto ctx = appContext();
    if (!ctx) return nlohmann::json::object();
    const std::string& feature = !name().empty() ? name() : featureName();
    return ctx->featureList().getPuginExtend(feature.empty() ? "Share" : feature);
}

// The class is checked to descend from PGShare before an instance is made, so a configured name of
// some other class creates nothing.
std::shared_ptr<PGShare> PGShareManager::instantiateService(const nlohmann::json& className) {
    if (!className.is_string()) return nullptr;
    const auto* cls = platform::classFromString(className.get<std::string>());
    const auto* base = platform::classFromString("PGShare");
    if (!cls || !base || !cls->isSubclassOf(base)) return nullptr;
    return std::dynamic_pointer_cast<PGShare>(cls->createInstance());
}

// Page, context and error page are set before doInit(), so the service can use them there. The
// note is read after it, so a text set in doInit() becomes the content. The manager never sets
// `type`: the service must do so itself, or getShareObjectByType will not find it.
void PGShareManager::adoptService(const std::shared_ptr<PGShare>& service) {
    service->setJSFrameContext(JSFrameContext());
    service->setAppContext(appContext());
    service->setErrorURL(errorURL());
    service->doInit();
    service->setName(name());
    service->setContent(service->note);
    shareServices_.push_back(service);
}

std::shared_ptr<PGShare> PGShareManager::getShareObjectByType(const std::optional<std::string>& type) const {
    if (!type) return nullptr;
    const std::string wanted = platform::asciiLower(*type);
    for (const auto& s : shareServices_)
        if (platform::asciiLower(s->type) == wanted) return s;
    return nullptr;
}

// An existing service matches without regard to ASCII case, but the configuration key must match
// exactly. With the key "Demo", asking for "demo" finds a service already made with that type, yet
// creates none if there is none.
std::shared_ptr<PGShare> PGShareManager::createShareByType(const std::string& type) {
    if (shareServices_.capacity() < 3) shareServices_.reserve(3);
    if (auto existing = getShareObjectByType(type)) return existing;
    const auto classes = supportShare();
    if (!classes.is_object()) return nullptr;
    auto it = classes.find(type);
    if (it == classes.end()) return nullptr;
    auto service = instantiateService(*it);
    if (!service) return nullptr;
    adoptService(service);
    return service;
}

// Does not set shareLoaded; only getServices does. Until then each call walks the configuration
// again, which adds no second instance of a service whose type matches its key. After getServices
// the walk is skipped, even if it had found nothing.
void PGShareManager::loadServices() {
    if (shareLoaded) return;
    const auto classes = supportShare();
    if (!classes.is_object()) return;
    for (auto it = classes.begin(); it != classes.end(); ++it) createShareByType(it.key());
}

void PGShareManager::getServices(const PGMethod& m) {
    loadServices();
    shareLoaded = true;
    nlohmann::json list = nlohmann::json::array();
    for (const auto& s : shareServices_) {
        s->setJSFrameContext(JSFrameContext());
        list.push_back(s->JSDict());
    }
    toCallback(callbackIdOf(m), SLVPluginResult::resultWithStatus(PGCommandStatusOK, std::move(list)));
}

// Looks only among services already created, by getServices, load or onAppStarted; it creates
// none. An unknown type is answered here with 640018, so callers just stop on nullptr. The shared
// flag in SLVCore is raised only once a service is found.
std::shared_ptr<PGShare> PGShareManager::serviceForShareCall(const PGMethod& m) {
    auto service = getShareObjectByType(PGPluginParamHelper::getString(m.arguments, 1));
    if (!service) {
        toCallback(callbackIdOf(m), SLVPluginResult::resultWithError(PGShareErrorUnknownService,
                                                                     errorMsgWithCode(PGShareErrorUnknownService)));
        return nullptr;
    }
    SLVCore::Instance().setIsOauth_Pay_Share(true);
    service->setJSFrameContext(JSFrameContext());
    return service;
}

void PGShareManager::authorize(const PGMethod& m) {
    if (auto service = serviceForShareCall(m)) service->authorize(m);
}

// With no callback id in this call the type sits at 0, and a missing or unknown type ends it
// silently.
void PGShareManager::forbid(const PGMethod& m) {
    auto type = PGPluginParamHelper::getString(m.arguments, 0);
    if (!type) return;
    auto service = getShareObjectByType(type);
    if (!service) return;
    service->setJSFrameContext(JSFrameContext());
    service->forbid(m);
}

void PGShareManager::send(const PGMethod& m) {
    if (auto service = serviceForShareCall(m)) service->send(m);
}

// A false from the service is answered here as a failure, which covers services that keep the
// base's default. On true this method sends nothing and the answer is left to the service.
void PGShareManager::launchMiniProgram(const PGMethod& m) {
    auto service = getShareObjectByType(PGPluginParamHelper::getString(m.arguments, 1));
    if (service) service->setJSFrameContext(JSFrameContext());
    if (!service || !service->launchMiniProgram(m)) toErrorCallback(callbackIdOf(m), PGShareManagerShareFailed);
}

void PGShareManager::openCustomerServiceChat(const PGMethod& m) {
    auto service = getShareObjectByType(PGPluginParamHelper::getString(m.arguments, 1));
    if (service) service->setJSFrameContext(JSFrameContext());
    if (!service || !service->openCustomerServiceChat(m)) toErrorCallback(callbackIdOf(m), PGShareManagerShareFailed);
}

std::shared_ptr<PGShareControl> PGShareManager::control(const std::string& id) const {
    auto it = shareControlServices_.find(id);
    return it == shareControlServices_.end() ? nullptr : it->second;
}

void PGShareManager::create(const PGMethod& m) {
    // A control needs a text id and a frame of finite numbers; without them
    // the page hears -1 instead of control events.
    const std::string cbid = PGPluginParamHelper::getString(m.arguments, 1).value_or("");
    auto id = PGPluginParamHelper::getString(m.arguments, 0);
    if (!id) return toErrorCallback(cbid, -1);
    double rect[4];
    // Arguments 3 to 6 are x, y, width and height. They are checked even when the control already
    // exists, though its frame is then left as it was.
    for (std::size_t i = 0; i < 4; ++i) {
        auto v = PGPluginParamHelper::getNumber(m.arguments, 3 + i);
        if (!v || !std::isfinite(*v)) return toErrorCallback(cbid, -1);
        rect[i] = *v;
    }
    const bool visible = PGPluginParamHelper::getBool(m.arguments, 2).value_or(false);
    auto ctl = control(*id);
    if (!ctl) {
        ctl = std::make_shared<PGShareControl>(platform::CGRectMake(rect[0], rect[1], rect[2], rect[3]));
        ctl->callBackID = cbid;
        ctl->setJSFrameContext(JSFrameContext());
        ctl->setAppContext(appContext());
        // Kept in the map so that later load and setVisible calls find it. Without a page it is
        // still stored, but placed in no view.
        shareControlServices_[*id] = ctl;
        if (auto page = JSFrameContext()) page->webEngine().scrollView()->addSubview(ctl);
    } else if (!cbid.empty() && cbid != ctl->callBackID) {
        // The control keeps reporting to the call that made it; a later call
        // under another callback id hears at once that it gets no reports.
        toErrorCallback(cbid, -1);
    }
    // Applies to new and existing controls alike, even when the callback id was just refused. A
    // missing flag counts as false, so the control starts hidden.
    ctl->hidden = !visible;
}

void PGShareManager::load(const PGMethod& m) {
    auto id = PGPluginParamHelper::getString(m.arguments, 0);
    auto ctl = id ? control(*id) : nullptr;
    if (!ctl) return;
    loadServices();
    auto type = PGPluginParamHelper::getString(m.arguments, 1);
    auto service = getShareObjectByType(type);
    // Bridge and type go in before the view, because setAuthorizeView starts loading and the first
    // event already needs both. An unknown type clears the bridge and closes the view shown so
    // far.
    ctl->setBridge(service);
    ctl->engineType = type.value_or("");
    ctl->setAuthorizeView(service ? service->getAuthorizeControl() : nullptr);
}

void PGShareManager::setVisible(const PGMethod& m) {
    auto id = PGPluginParamHelper::getString(m.arguments, 0);
    auto ctl = id ? control(*id) : nullptr;
    if (!ctl) return;
    const auto* v = PGPluginParamHelper::at(m.arguments, 1);
    if (!v) return;
    // Numbers show the control unless they are 0. Text shows it for "true" or "yes" in either
    // case, or when it begins with 1 to 9: "10" shows, while "0", "01" and "-1" hide. Null, arrays
    // and objects change nothing.
    bool visible;
    if (v->is_boolean()) visible = v->get<bool>();
    else if (v->is_number()) visible = v->get<double>() != 0;
    else if (v->is_string()) {
        const std::string s = platform::asciiLower(v->get<std::string>());
        visible = s == "true" || s == "yes" || (!s.empty() && s[0] >= '1' && s[0] <= '9');
    } else return;
    ctl->hidden = !visible;
}

std::optional<std::string> PGShareManager::urlWithPath(const std::string& path) const {
    if (path.starts_with("http://") || path.starts_with("https://") || path.starts_with("file://")) return path;
    auto page = JSFrameContext();
    const std::string sys = PTPathUtil::h5Path2SysPath(path, page ? page->baseURL : std::string(), appContext());
    if (sys.empty()) return std::nullopt;
    return "file://" + sys;
}

bool PGShareManager::mayReadPictureFile(const std::string& path) const {
    return PTPathUtil::allowsReadPath(path, appContext());
}

void PGShareManager::sendWithSystem(const PGMethod& m) {
    using namespace sharemgr_detail;
    const std::string cbid = callbackIdOf(m);
    const auto* dict = PGPluginParamHelper::at(m.arguments, 1);
    // No message, or one that is not a dictionary, is refused alike.
    auto msg = dict ? PGShareMessage::msgWithDict(*dict) : nullptr;
    if (!msg) return toErrorCallback(cbid, PGShareErrorParameter, kPGShareParameterErrorText);

    std::vector<ImageSource> sources;
    // Thumbs replace the pictures rather than adding to them; pictures are used only when the
    // message has no thumbs.
    const auto& list = msg->thumbs ? *msg->thumbs : (msg->pictures ? *msg->pictures : nlohmann::json::array());
    for (const auto& entry : list) {
        if (!entry.is_string()) continue;
        auto url = urlWithPath(entry.get<std::string>());
        if (!url) continue;
        if (url->starts_with("http://") || url->starts_with("https://")) {
            sources.push_back({true, *url});
            continue;
        }
        // A page shares only files it may read.
        const std::string path = url->substr(std::string("file://").size());
        if (mayReadPictureFile(path)) sources.push_back({false, path});
    }

    auto pending = std::make_shared<PendingSystemShare>();
    pending->callbackId = cbid;
    pending->content = msg->content;
    pending->href = msg->href;
    // Nothing to load, so the sheet with text and link is shown within this call.
    if (sources.empty()) return presentSystemShare(*pending, {});
    // Held weakly, so a slow download does not keep the manager alive. The sheet is built back on
    // the main queue, and if no image loaded it still offers the text and link.
    auto weak = weakSelf<PGShareManager>();
    platform::MainLoop::shared().runDetached([weak, pending, sources = std::move(sources)] {
        auto images = std::make_shared<std::vector<platform::ActivityItem>>(loadImages(sources));
        platform::postToMain([weak, pending, images] {
            if (auto self = weak.lock()) self->presentSystemShare(*pending, std::move(*images));
        });
    });
}

void PGShareManager::presentSystemShare(const PendingSystemShare& share, std::vector<platform::ActivityItem> images) {
    if (pageClosed_) return;  // the host let the call go with its page
    // Shown once its images arrived, it is still its page's sheet.
    platform::PageFrameScope page(frameID(), {share.callbackId});
    // The order is text, images, link; absent parts are skipped.
    std::vector<platform::ActivityItem> items;
    if (share.content) items.push_back(platform::ActivityItem::ofText(*share.content));
    for (auto& image : images) items.push_back(std::move(image));
    if (share.href) items.push_back(platform::ActivityItem::ofURL(*share.href));

    auto sheet = platform::UIActivityViewController::initWithActivityItems(std::move(items));
    if (!sheet) return toErrorCallback(share.callbackId, PGShareManagerShareFailed, kPGShareManagerShareFailedText);
    if (platform::UIScreen::mainScreen().userInterfaceIdiom() == platform::UIUserInterfaceIdiomPad) {
        if (auto page = JSFrameContext()) {
            const auto& view = page->contentView();
            const auto size = view ? view->frame.size : page->frame.size;
            auto& popover = sheet->popoverPresentationController();
            popover.sourceView = view;
            // Anchors the popover at the middle of the bottom edge: a view of 768 by 1024 gives
            // 384, 1024 with a size of 1 by 1.
            popover.sourceRect = platform::CGRectMake(size.width / 2, size.height, 1, 1);
            popover.permittedArrowDirections = platform::UIPopoverArrowDirectionAny;
        }
    }
    auto weak = weakSelf<PGShareManager>();
    // Copied for the handler, because `share` is a reference that may be gone by the time the user
    // finishes.
    const std::string cbid = share.callbackId;
    sheet->completionWithItemsHandler = [weak, cbid](const std::string&, bool completed) {
        auto self = weak.lock();
        if (!self) return;
        if (completed) self->toSucessCallback(cbid, 0);
        else self->toErrorCallback(cbid, PGShareManagerUserCancelled, kPGShareManagerUserCancelledText);
    };
    auto root = rootViewController();
    // A sheet that cannot be shown would never complete: the page hears so now.
    if (!root || !root->presentViewController(sheet, true, nullptr)) {
        // Cleared before answering, so the call cannot be answered a second time through the
        // sheet.
        sheet->completionWithItemsHandler = nullptr;
        return toErrorCallback(cbid, PGShareManagerShareFailed, kPGShareManagerShareFailedText);
    }
    // Recorded only once shown, for onAppFrameWillClose to dismiss.
    systemSheet_ = sheet;
}

// Creates the service named by the feature's argument ahead of any page call, so it can be used
// before getServices has run. The argument must equal a configuration key exactly.
void PGShareManager::onAppStarted(const nlohmann::json&) {
    auto ctx = appContext();
    if (!ctx) return;
    const std::string& feature = !name().empty() ? name() : featureName();
    const auto* info = ctx->featureList().getPuginInfo(feature.empty() ? "Share" : feature);
    if (info && !info->argument.empty()) createShareByType(info->argument);
}

void PGShareManager::onAppFrameWillClose(const std::shared_ptr<SLVCoreAppFrame>& frame) {
    auto own = JSFrameContext();
    if (!frame || !own || frame != own) return;
    // Set for shares whose images are still loading: they reach presentSystemShare later and must
    // stop there. Closing any other page returns above and changes nothing.
    pageClosed_ = true;
    // The page's sheet finishes not completed, its answer dropped (the host
    // lets the call go); what is shown above it leaves too, and hears so.
    if (auto sheet = systemSheet_.lock(); sheet && !sheet->finished()) {
        // Cleared before the dismissal, which would otherwise report a cancel to the closing page.
        sheet->completionWithItemsHandler = nullptr;
        sheet->dismissFromOutside();
    }
    systemSheet_.reset();
    // Services pointed at another page in the meantime keep it.
    for (const auto& s : shareServices_)
        if (s->JSFrameContext() == frame) s->setJSFrameContext(nullptr);
    setJSFrameContext(nullptr);
}

void PGShareManager::registerClass() {
    PGShare::registerClass();
    registerShareSheetActor();
    // "create" is a stream because its control reports repeatedly under one callback id. The calls
    // marked Nothing carry a type or control id at 0, not a callback id.
    host::registerPlugin<PGShareManager>(
        "PGShareManager", PGMethodTable<PGShareManager>()
                              .def("getServices", &PGShareManager::getServices)
                              .def("authorize", &PGShareManager::authorize)
                              .def("forbid", &PGShareManager::forbid, PGAnswer::Nothing)  // no callback
                              .def("send", &PGShareManager::send)
                              .def("launchMiniProgram", &PGShareManager::launchMiniProgram)
                              .def("openCustomerServiceChat", &PGShareManager::openCustomerServiceChat)
                              .def("create", &PGShareManager::create, PGAnswer::Stream)  // every press
                              .def("load", &PGShareManager::load, PGAnswer::Nothing)  // the control's, no callback
                              .def("setVisible", &PGShareManager::setVisible, PGAnswer::Nothing)  // no callback
                              .def("sendWithSystem", &PGShareManager::sendWithSystem));
}
