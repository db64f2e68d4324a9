#pragma once
// A login service (base class): its id and display name for the page's
// service list, the page operations a service may support, the pending page
// call of each running operation, and the service's login state kept across
// launches in an enciphered file in the application's data folder.
//
// Threads: every operation runs on the main thread. Services hand work that
// ends elsewhere back to the main queue before they touch their state.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/PGPlugin.hpp"
#include "platform/NotificationCenter.hpp"
#include "plugins/commerce/PGPendingCall.hpp"

// Login error codes of the services, with their texts (errorMsgWithCode);
// Failed and Refused carry the host's general texts.
enum class PGOauthError : int {
    Failed = -1,              // the call failed, or a newer call replaced it
    Refused = -3,             // no such service, or the service does not take the call
    NotLoggedIn = -1001,      // "Not logged in or logged out"
    NotInstalled = -1002,     // "Client is not installed"
    NotSupported = -1003,     // "The client you installed does not support authorized login"
};

class PGOauth : public PGPlugin {
public:
    // The page call a running operation answers; a replaced one hears
    // Failed.
    using PendingCall = PGPendingCall;

    PGOauth() = default;
    ~PGOauth() override;

    // Identity shown in the page's service list.
    const std::optional<std::string>& identify() const { return identify_; }
    void setIdentify(std::optional<std::string> v) { identify_ = std::move(v); }
    const std::optional<std::string>& note() const { return note_; }
    void setNote(std::optional<std::string> v) { note_ = std::move(v); }
    bool nativeClient() const { return nativeClient_; }
    void setNativeClient(bool v) { nativeClient_ = v; }
    // The login state changed since it was last written.
    bool needToSaveFile() const { return needToSaveFile_; }
    void setNeedToSaveFile(bool v) { needToSaveFile_ = v; }
    // The scope of the current login request.
    const std::optional<std::string>& mscope() const { return mscope_; }
    void setMscope(std::optional<std::string> v) { mscope_ = std::move(v); }

    // {"id", "description", "nativeClient"}, built in that order and ending at
    // the first missing value: no id gives {}, no note the id alone.
    virtual nlohmann::json JSDict();

    // Called by the manager once the service is set up: starts observing the
    // application's background notification and the host's open-URL and
    // universal-link notifications (all removed with the service). Services
    // read their saved state here.
    virtual void initalize();

    // Page operations. The base supports none: the bool ones return false
    // (the manager answers -3), the others answer nothing (a service that
    // offers one answers it).
    virtual bool preLogin(const std::string& callbackId);
    virtual bool closeAuthView();
    // `params`: the page's parameters when they are a dictionary.
    virtual void login(const std::string& callbackId, const std::optional<nlohmann::json>& params);
    virtual bool authorize(const std::string& callbackId, const std::optional<nlohmann::json>& params);
    virtual void logout(const std::string& callbackId);
    virtual void getUserInfo(const std::string& callbackId);
    virtual bool addPhoneNumber(const std::string& callbackId);
    // Optional: nothing when the service does not offer a check box.
    virtual std::optional<bool> getCheckBoxState() { return std::nullopt; }

    // The login error texts, else the host's.
    std::string errorMsgWithCode(int code) const override;

    // Notification handlers. The background handler writes the state when it
    // changed and clears the flag; the other two do nothing here.
    virtual void handleEnterBackground(const platform::Notification& n);
    virtual void handleOpenURL(const platform::Notification& n);
    virtual void handleUniversalLink(const platform::Notification& n);

    // What a service's state file is: the key string, the path and the
    // dictionary to keep. Nothing here: a service without them keeps nothing.
    virtual std::optional<std::string> getAesKey() const { return std::nullopt; }
    virtual std::optional<std::filesystem::path> getSaveFilePath() const { return std::nullopt; }
    virtual std::optional<nlohmann::json> getSaveDict() const { return std::nullopt; }

    // Writes `getSaveDict` to `getSaveFilePath`: keyed archive, enciphered
    // under `getAesKey`, replaced atomically with owner-only access. False
    // (and nothing written) when any step fails.
    bool saveOauthInfo();
    // The state changed: written at once, so that what the page was told
    // survives the process; a write that fails is tried again when the
    // application enters the background.
    void saveChangedState();
    // The saved dictionary; nothing when the file is missing, cannot be
    // deciphered or unarchived, or holds something other than a dictionary.
    // Callers still check the type of every field they read.
    std::optional<nlohmann::json> decodeSaveDict() const;
    // The saved state back: the saved dictionary, when there is one, goes to
    // `takeSavedDict`.
    void decodeOauthInfo();
    // Takes the fields of a saved dictionary; a service that saves none keeps nothing.
    virtual void takeSavedDict(const nlohmann::json&) {}

    // The two halves of the state file, for the file helpers above.
    static std::optional<std::vector<std::uint8_t>> sealState(const nlohmann::json& dict, const std::string& key);
    static std::optional<nlohmann::json> openState(const std::vector<std::uint8_t>& bytes, const std::string& key);

    // `fileName` in the application's data folder; nothing without an
    // application or with no data folder set.
    std::optional<std::filesystem::path> dataFilePath(const std::string& fileName) const;

    static void registerClass();

private:
    std::optional<std::string> identify_;
    std::optional<std::string> note_;
    bool nativeClient_ = false;
    bool needToSaveFile_ = false;
    std::optional<std::string> mscope_;
    std::vector<platform::NotificationCenter::Token> observers_;
};
