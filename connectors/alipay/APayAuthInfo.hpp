#pragma once
// The parameters of the connector's older (fast-login) authorisation: the
// merchant's app id, partner id and redirect address, written out for the
// wallet's portal and for the web road.
#include <optional>
#include <string>

namespace alipay {

struct APayAuthInfo {
    std::optional<std::string> appID;
    std::optional<std::string> pid;
    std::optional<std::string> redirectUri;

    // Portal form: "thirdpartyId=…", "&redirectUri=…", "&pid=…", each only
    // when its field is present. Without an app id the text starts with "&".
    std::string description() const;
    // Web form: "app_id=…", "&redirect_url=…", "&partner=…" under the same rules.
    std::string wapDescription() const;
};

}  // namespace alipay
