#pragma once
// One remote call of the risk component to its gateway.
//
// Request: a form POST "operationType=<type>&requestData=<params as JSON,
// percent-escaped>" to the gateway URL the caller gives, with
// "Content-Type: application/x-www-form-urlencoded; charset=utf-8", a fresh
// lower-case "uuid", "Connection: Keep-Alive", the "If-None-Match" of a
// cached reply to the same body, and the caller's extra headers where the
// request has none of that name.
//
// Reply: a JSON object whose `resultStatus` 1000 means success and whose
// `result` is decoded into the type the method declares. Every failure is
// an error value of the domain "DTRpcErrorDomain" kept on the operation:
//   0 HTTP status other than 200, or a transfer failure (cause attached)
//   1 no reply text            2 reply not a JSON object
//   3 result decoding failed   4 transfer cancelled (cause attached)
//   any other: the envelope's own `resultStatus`.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "APSecSecuritySDK/Sources/rpc/DTURLRequestOperationMXXTIY.hpp"
#include "APSecSecuritySDK/Sources/rpc/RpcValue.hpp"

namespace apsec {

struct DTRpcError {
    static constexpr const char* kDomain = "DTRpcErrorDomain";
    std::string domain = kDomain;
    std::int64_t code = 0;
    std::string reason;       // the failure reason
    std::string description;  // the text for the user
    // The transfer error a wrapped failure came from ("kDTRpcErrorCauseError").
    std::optional<URLError> cause;
};

class DTRpcUtilsMXXTIY {
public:
    static DTRpcError errorWithCode(std::int64_t code, const std::string& reason, const std::string& description);
};

// What is called: the gateway's operation name and the declared result type
// (`@"ClassName"` or "B" for a boolean).
struct DTRpcMethodMXXTIY {
    std::string operationType;
    std::string returnType;
    std::string elementClass;  // element class of an array or dictionary result; "" for none
    std::string resultClass;   // kept for callers; the call path does not read it
    bool checkLogin = false;
};

using RpcHeaders = std::map<std::string, std::string>;

// Reads the reply envelope of a finished transfer.
class DTRpcBaseOperationMXXTIY : public DTURLRequestOperationMXXTIY {
public:
    using DTURLRequestOperationMXXTIY::DTURLRequestOperationMXXTIY;

    // The parsed envelope, read on first use; nil when there is none.
    RpcValue responseJSON();
    // Replaces the envelope and forgets the result read from it.
    void setResponseJSON(RpcValue json);
    // The envelope's `result` on success, read on first use.
    RpcValue resultJSON();

    const RpcHeaders& addHeaders() const { return addHeaders_; }

    // The call's failure, if any.
    std::optional<DTRpcError> rpcError() const;
    void setRpcError(std::optional<DTRpcError> error);

protected:
    RpcHeaders addHeaders_;

private:
    void readEnvelope();
    bool envelopeRead_ = false;
    bool resultRead_ = false;
    RpcValue responseJSON_;
    RpcValue resultJSON_;
    std::optional<DTRpcError> rpcError_;
};

class DTRpcOperationMXXTIY : public DTRpcBaseOperationMXXTIY {
public:
    static constexpr double kDefaultTimeout = 10;

    // `params` absent is not the same as empty: see buildRequestData.
    DTRpcOperationMXXTIY(const std::string& url, DTRpcMethodMXXTIY method, std::optional<RpcArray> params,
                         double timeout = kDefaultTimeout);
    // The 10-second form with extra headers, added where the request has no
    // header of that name.
    DTRpcOperationMXXTIY(const std::string& url, DTRpcMethodMXXTIY method, std::optional<RpcArray> params,
                         const RpcHeaders& headerFields);

    static std::vector<std::uint8_t> buildRequestData(const DTRpcMethodMXXTIY& method,
                                                      const std::optional<RpcArray>& params);

    // A fresh, unstarted operation for the same call (10-second time-out, a
    // new "uuid").
    std::shared_ptr<DTRpcOperationMXXTIY> copy() const;

    const DTRpcMethodMXXTIY& method() const { return method_; }
    const std::optional<RpcArray>& params() const { return params_; }
    RpcValue resultObject() const;
    // Free for interceptors.
    RpcDictionary& userInfo() { return userInfo_; }
    double startTime() const { return startTime_; }
    void setStartTime(double t) { startTime_ = t; }
    const std::string& url() const { return url_; }

protected:
    void didFinish() override;

private:
    std::string url_;
    DTRpcMethodMXXTIY method_;
    std::optional<RpcArray> params_;
    RpcValue resultObject_;
    RpcDictionary userInfo_;
    double startTime_ = 0;
};

}  // namespace apsec
