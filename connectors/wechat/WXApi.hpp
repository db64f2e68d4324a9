#pragma once
// The connector's facade. This part holds the launch-URL builders: each turns
// one request into its "extra URL" (an API path with the request's own
// query), refusing a bad request with one error log line and nullopt.
#include <memory>
#include <optional>
#include <string>

#include "connectors/wechat/AppCommunicateData.hpp"
#include "connectors/wechat/WXApiObject.hpp"

namespace wechat {

class WXApi {
public:
    static WXString genExtraUrlByReq(const std::shared_ptr<BaseReq>& req, const AppCommunicateData* appData);

    static WXString genAuthReqExtraUrl(const std::shared_ptr<SendAuthReq>& req, const AppCommunicateData* appData);
    static WXString genLaunchWxaRedirectingPageReq(const std::shared_ptr<WXLaunchWxaRedirectingPageReq>& req);
    static WXString genPayReqExtraUrl(const std::shared_ptr<PayReq>& req);
    static WXString genJointPayReqExtraUrl(const std::shared_ptr<WXJointPayReq>& req);
    static WXString genOffileOfflinePayReqExtraUrl(const std::shared_ptr<WXOfflinePayReq>& req);
    static WXString genNontaxPayReqExtraUrl(const std::shared_ptr<WXNontaxPayReq>& req);
    static WXString genPayInsuranceReqExtraUrl(const std::shared_ptr<WXPayInsuranceReq>& req);
    static WXString genQRCodePayExtraUrl(const std::shared_ptr<WXQRCodePayReq>& req);
    static WXString genAddCardToWXCardPackageReqExtraUrl(const std::shared_ptr<AddCardToWXCardPackageReq>& req);
    static WXString genChooseCardReqExtraUrl(const std::shared_ptr<WXChooseCardReq>& req);
    static WXString genChooseInvoiceReqExtraUrl(const std::shared_ptr<WXChooseInvoiceReq>& req);
    static WXString genOpenWebviewExtralUrl(const std::shared_ptr<OpenWebviewReq>& req);
    static WXString genOpenBusinessWebviewExtraUrl(const std::shared_ptr<WXOpenBusinessWebViewReq>& req);
    static WXString genOpenRankListExtraUrl(const std::shared_ptr<OpenRankListReq>& req);
    static WXString genCreateChatRoomExtraUrl(const std::shared_ptr<CreateChatRoomReq>& req);
    static WXString genJoinChatRoomExtraUrl(const std::shared_ptr<JoinChatRoomReq>& req);
    static WXString genHandleScanResultExtraUrl(const std::shared_ptr<WXHandleScanResultReq>& req);
    static WXString gensubscribeMsg(const std::shared_ptr<WXSubscribeMsgReq>& req);
    static WXString genLaunchMiniProgramExtraUrl(const std::shared_ptr<WXLaunchMiniProgramReq>& req,
                                                 const AppCommunicateData* appData);
    static WXString genInvoiceAuthInsertReqExtraUrl(const std::shared_ptr<WXInvoiceAuthInsertReq>& req);
    static WXString genHandleSubscribeMiniProgramMsgReqExtraUrl(const std::shared_ptr<WXSubscribeMiniProgramMsgReq>& req);
    static WXString genOpenBusinessViewExtraUrl(const std::shared_ptr<WXOpenBusinessViewReq>& req);
    static WXString genSendMessageToWXReqExtraUrl(const std::shared_ptr<SendMessageToWXReq>& req,
                                                  const AppCommunicateData* appData);
    static WXString genFinderShareVideoExtraUrl(const std::shared_ptr<WXChannelShareVideoReq>& req);
    static WXString genFinderOpenProfileExtraUrl(const std::shared_ptr<WXChannelOpenProfileReq>& req);
    static WXString genFinderOpenLiveExtraUrl(const std::shared_ptr<WXChannelOpenLiveReq>& req);
    static WXString genFinderOpenFeedExtraUrl(const std::shared_ptr<WXChannelOpenFeedReq>& req);
    static WXString genOpenCustomerServiceExtraUrl(const std::shared_ptr<WXOpenCustomerServiceReq>& req);
    static WXString genFinderOpenEventExtraUrl(const std::shared_ptr<WXChannelOpenEventReq>& req);
    static WXString genChannelStartLiveExtraUrl(const std::shared_ptr<WXChannelStartLiveReq>& req);
    static WXString genChannelBindExtraUrl(const std::shared_ptr<WXChannelBindReq>& req);
    static WXString genGetA8KeyExtraUrl(const std::shared_ptr<WXGetA8KeyReq>& req);
    static WXString genOpenTypeWebViewExtraUrl(const std::shared_ptr<WXOpenTypeWebViewReq>& req);
};

}  // namespace wechat
