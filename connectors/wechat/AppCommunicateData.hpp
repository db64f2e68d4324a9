#pragma once
// One exchange with WeChat: the flat message dictionary (text, numbers, byte
// buffers and a few nested dictionaries under fixed keys), its common fields,
// the transport encoding (binary property list in Base64, capped at 460800
// bytes), and the codecs that map requests, responses, media messages, state
// scene data and flat media messages onto it and back.
//
// Byte payloads (up to 1 GiB) are shared buffers: the dictionary, its copies
// and the encoder all refer to the same bytes.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "connectors/wechat/WXApiObject.hpp"
#include "connectors/wechat/WXInternalModels.hpp"
#include "connectors/wechat/WeChatApiUtil.hpp"

namespace wechat {

inline constexpr std::uint64_t kURLTransportCap = 460800;

class AppCommunicateData : public platform::Object {
public:
    AppCommunicateData();                                      // init
    explicit AppCommunicateData(const WXDict& propertList);   // initWithPropertList:

    // Size of the image in bytes, or nullopt when they don't decode as an
    // image. Replaceable for tests; the default probes with the platform
    // image layer, and an empty function puts it back.
    using ImageProbe = std::function<std::optional<WXSize>(const WXBytes&)>;
    static void setImageProbe(ImageProbe probe);
    // Answers whether WeChat takes universal links (the default asks the
    // utilities); replaceable for tests, an empty function restores it.
    static void setUniversalLinkSupport(std::function<bool()> supported);
    // File data past this is refused (game files too); image data has a
    // bound of its own.
    static constexpr std::size_t kMaxFileDataBytes = 1073741824;
    static std::size_t maxFileDataBytes();
    // Tests: a smaller bound for the messages made afterwards (0 restores the default).
    static void setMaxFileDataBytesForTesting(std::size_t bytes);

    const std::optional<WXDict>& propertList() const { return dictionaryData_; }

    void initCommonField(std::uint64_t command);
    bool MakeCommand(std::uint64_t command);
    std::string description() const;
    WXString transferToStringWithDataErasedPtr(bool* erased) const;
    static WXDict& tryRemoveUnnecessaryData(WXDict& dict);

    // Requests and responses.
    bool ReqToData(const std::shared_ptr<BaseReq>& req);
    bool ReqToData(const std::shared_ptr<BaseReq>& req, const std::shared_ptr<WXMediaInternalMessage>& internal);
    bool RespToData(const std::shared_ptr<BaseResp>& resp);
    std::shared_ptr<BaseReq> DataToReq() const;
    std::shared_ptr<BaseResp> DataToResp() const;
    bool MakeTextMessage(const WXString& text);
    bool MakeTextMessageInState(const WXString& text);
    bool MakeAuthRequest(const std::shared_ptr<SendAuthReq>& req);
    bool MakeAuthResp(const std::shared_ptr<SendAuthResp>& resp);
    void makeChannelShareVideoToDicData(const std::shared_ptr<WXChannelShareVideoReq>& req);
    WXString textMessage() const;
    std::shared_ptr<WXAuthInternal> authRequest() const;
    std::shared_ptr<SendAuthResp> authResp() const;
    const WXDict* weAppExtDic() const;

    // Media messages.
    bool MakeMediaMessage(const std::shared_ptr<WXMediaMessage>& message);
    bool MakeLinkObject(const std::shared_ptr<platform::Object>& object);
    std::shared_ptr<WXMediaMessage> mediaMessage() const;

    // State scene data and the flat media message.
    bool makeStateSceneObject(const std::shared_ptr<WXStateSceneDataObject>& object);
    bool MakeSceneDataObject(const std::shared_ptr<WXSceneDataObject>& object, const WXString& text);
    std::shared_ptr<WXSceneInternalMessage> sceneMessage() const;
    bool MakeMediaInternalMessage(const std::shared_ptr<WXMediaInternalMessage>& message);
    std::shared_ptr<WXMediaInternalMessage> mediaInternalMessage() const;

    WX_PROP(std::uint64_t, command, Command, 0)
    WX_PROP(WXData, fileData, FileData, {})
    WX_PROP(bool, returnFromApp, ReturnFromApp, false)
    WX_PROP(bool, isAutoResend, IsAutoResend, false)
    WX_PROP(std::int32_t, result, Result, 1)
    WX_PROP(std::int32_t, scene, Scene, 0)
    WX_PROP(WXString, conversationAccount, ConversationAccount, {})
    WX_PROP(WXString, openID, OpenID, {})
    WX_PROP(WXString, sdkVer, SdkVer, {})
    WX_PROP(WXString, lang, Lang, {})
    WX_PROP(WXString, country, Country, {})
    WX_PROP(WXString, toUserOpenID, ToUserOpenID, {})
    WX_PROP(WXString, universalLink, UniversalLink, {})

private:
    void put(const std::string& key, const WXString& value);
    void put(const std::string& key, const WXData& value);
    void put(const std::string& key, WXValue value);
    void putDict(const std::string& key, const WXDictionary& value);
    WXString text(const std::string& key) const;
    std::optional<WXDict> dictionaryData_;
};

// Image size through the replaceable probe (nullopt: not an image).
std::optional<WXSize> probeImage(const WXBytes& bytes);

// The stored WeChat version key in the standard user defaults.
inline constexpr const char* kWechatVersionDefaultsKey = "WXWechatVersionNSUserDefaultsKey";

}  // namespace wechat
