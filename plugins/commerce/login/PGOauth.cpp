/*
 * Gives a login service its notification wiring, its default answers and its state file. initalize
 * subscribes to three notifications and routes each to a virtual handler on the main thread. A
 * save runs from getSaveDict through sealState to an atomic file write; a load runs back through
 * openState to takeSavedDict. Both depend on the key and path a service supplies by overriding the
 * getters. When saveChangedState cannot write, needToSaveFile_ stays set, and
 * handleEnterBackground acts on that flag.
 */
#include "plugins/commerce/login/PGOauth.hpp"

#include "host/QVAESExtensions.hpp"
#include "host/QVLocalizable.hpp"
#include "host/SLVAppInfo.hpp"
#include "host/SLVCore.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/SLVStrings.hpp"
#include "platform/FileUtil.hpp"
#include "platform/KeyedArchiver.hpp"
#include "platform/KeyedUnarchiver.hpp"
#include "platform/MainLoop.hpp"

// A replaced page call and a failed one must hear the same code; the two constants live in
// different headers, so the build stops if one of them changes alone.
static_assert(PGPendingCall::kReplacedCode == static_cast<int>(PGOauthError::Failed));

PGOauth::~PGOauth() {
    auto& center = platform::NotificationCenter::defaultCenter();
    for (auto token : observers_) center.removeObserver(token);
}

// getServices puts this result into the page's list as it is, so a service without an id still
// takes a place there, as {}.
nlohmann::json PGOauth::JSDict() {
    auto dict = nlohmann::json::object();
    if (!identify_) return dict;
    dict[g_slv_string_id] = *identify_;
    if (!note_) return dict;
    dict[g_slv_string_description] = *note_;
    dict[g_slv_string_nativeClient] = nativeClient_;
    return dict;
}

void PGOauth::initalize() {
    auto& center = platform::NotificationCenter::defaultCenter();
    // Dropping the old tokens first lets initalize run again without each notification reaching
    // its handler twice.
    for (auto token : observers_) center.removeObserver(token);
    observers_.clear();
    // The notification center holds these closures. A strong pointer in them would keep the
    // service alive, and the destructor that removes them would never run.
    std::weak_ptr<PGOauth> weak = weakSelf<PGOauth>();
    // The system posts the background notification on the main thread; a
    // post from elsewhere is moved there before the state is touched.
    auto onMain = [weak](void (PGOauth::*handler)(const platform::Notification&)) {
        return [weak, handler](const platform::Notification& n) {
            // The notification is copied into the block, which may run after the poster's
            // reference is gone. The lock is taken inside the block, so a service destroyed in
            // between is skipped.
            platform::runOnMain([weak, handler, n] {
                if (auto self = weak.lock()) ((*self).*handler)(n);
            });
        };
    };
    observers_.push_back(center.addObserver("UIApplicationDidEnterBackgroundNotification", nullptr,
                                            onMain(&PGOauth::handleEnterBackground)));
    observers_.push_back(center.addObserver(SLVCoreOpenUrlNotification, nullptr, onMain(&PGOauth::handleOpenURL)));
    observers_.push_back(center.addObserver(SLVCoreOpenUniversalLinksNotification, nullptr,
                                            onMain(&PGOauth::handleUniversalLink)));
}

bool PGOauth::preLogin(const std::string&) { return false; }
bool PGOauth::closeAuthView() { return false; }
void PGOauth::login(const std::string&, const std::optional<nlohmann::json>&) {}
bool PGOauth::authorize(const std::string&, const std::optional<nlohmann::json>&) { return false; }
void PGOauth::logout(const std::string&) {}
void PGOauth::getUserInfo(const std::string&) {}
bool PGOauth::addPhoneNumber(const std::string&) { return false; }

std::string PGOauth::errorMsgWithCode(int code) const {
    // The enum has int as its fixed underlying type, so the cast is defined for codes it does not
    // list. Such a code, say -7, matches no case and gets the host's text.
    switch (static_cast<PGOauthError>(code)) {
        case PGOauthError::NotLoggedIn:
            return QVLocalizable::devLocalizedStringForKey("Not logged in or logged out");
        case PGOauthError::NotInstalled:
            return QVLocalizable::devLocalizedStringForKey("Client is not installed");
        case PGOauthError::NotSupported:
            return QVLocalizable::devLocalizedStringForKey(
                "The client you installed does not support authorized login");
        case PGOauthError::Failed:
        case PGOauthError::Refused:
            break;
    }
    return PGPlugin::errorMsgWithCode(code);
}

void PGOauth::handleEnterBackground(const platform::Notification&) {
    if (!needToSaveFile_) return;
    saveOauthInfo();
    needToSaveFile_ = false;
}

void PGOauth::handleOpenURL(const platform::Notification&) {}
void PGOauth::handleUniversalLink(const platform::Notification&) {}

std::optional<std::vector<std::uint8_t>> PGOauth::sealState(const nlohmann::json& dict, const std::string& key) {
    // openState accepts nothing but a dictionary, so anything else is refused before it is
    // written.
    if (!dict.is_object()) return std::nullopt;
    auto archive = platform::KeyedArchiver::archivedData(dict);
    if (!archive || archive->empty()) return std::nullopt;
    return qv_AESEncryptWithKey(*archive, key);
}

// Undoes sealState in reverse: decipher, unarchive, take the root. Each step has its own exit,
// since the bytes come from disk and may be cut short or sealed under another key.
std::optional<nlohmann::json> PGOauth::openState(const std::vector<std::uint8_t>& bytes, const std::string& key) {
    auto plain = qv_AESDecryptWithKey(bytes, key);
    if (!plain) return std::nullopt;
    auto archive = platform::KeyedUnarchiver::fromData(*plain);
    if (!archive) return std::nullopt;
    auto root = archive->decodeRootObject();
    if (!root || !root->is_object()) return std::nullopt;
    return root;
}

void PGOauth::saveChangedState() { setNeedToSaveFile(!saveOauthInfo()); }

bool PGOauth::saveOauthInfo() {
    // The base getSaveDict gives nothing, so a service that does not override it ends here with
    // false.
    auto dict = getSaveDict();
    if (!dict) return false;
    auto key = getAesKey();
    auto path = getSaveFilePath();
    if (!key || !path) return false;
    auto sealed = sealState(*dict, *key);
    // An empty result is not written, so a state file already on disk stays as it was.
    if (!sealed || sealed->empty()) return false;
    return platform::writeFileAtomically(*path, *sealed);
}

void PGOauth::decodeOauthInfo() {
    // Without a readable dictionary takeSavedDict is not called, and the service keeps the field
    // values it has.
    if (auto dict = decodeSaveDict()) takeSavedDict(*dict);
}

std::optional<nlohmann::json> PGOauth::decodeSaveDict() const {
    auto path = getSaveFilePath();
    auto key = getAesKey();
    if (!path || !key) return std::nullopt;
    auto bytes = platform::readFile(*path);
    if (!bytes) return std::nullopt;
    return openState(*bytes, *key);
}

std::optional<std::filesystem::path> PGOauth::dataFilePath(const std::string& fileName) const {
    auto ctx = appContext();
    // With an empty folder the join below would give the bare file name, which resolves against
    // the working directory.
    if (!ctx || ctx->appInfo().dataPath.empty()) return std::nullopt;
    return ctx->appInfo().dataPath / fileName;
}

// The method table is empty, so no page method is bound to the base. The name must match the one
// PGOauthManager::loadServices looks up, which accepts no service without it.
void PGOauth::registerClass() { host::registerPlugin<PGOauth>("PGOauth", PGMethodTable<PGOauth>()); }
