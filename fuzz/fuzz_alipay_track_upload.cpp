// The tracker's stored records meet two outside texts when it uploads them:
// a crash note left by an earlier run (merged into its record as error
// tracks) and the gateway's reply to the upload (which decides whether the
// record is deleted). Either may be anything; the pass ends with no upload
// left in flight and, after a reply of any form, no note left behind.
// Input: a selector byte (bit 0: uploads go through the framed gateway
// request), the note's text, a NUL byte, then the reply's JSON.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "connectors/alipay/ConnectorServices.hpp"
#include "connectors/alipay/tracking/MQPTrackManager.hpp"
#include "connectors/alipay/tracking/MQPTrackModel.hpp"
#include "connectors/alipay/tracking/MQPTrackUtil.hpp"
#include "fuzz/AlipayFuzzSandbox.hpp"

namespace fuzz_alipay_track_upload {

namespace {

namespace fs = std::filesystem;

// A gateway client that answers every upload at once with the fuzzed reply.
class ReplyingServices : public alipay::ConnectorServices {
public:
    bool framed = false;
    nlohmann::json reply;
    int requests = 0;
    std::string tid() override { return ""; }
    std::string utdid() override { return "fuzz-utdid"; }
    std::string getPlatform() override { return "fuzz"; }
    bool isEnableForKey(const std::string& key) override { return framed && key == "deg_log_mcgw"; }
    bool hasProcessor() override { return true; }
    bool processLog(const Bytes&, const Bytes&, LogReply answer) override { return answerWith(answer); }
    bool processMdapLog(const Bytes&, LogReply answer) override { return answerWith(answer); }
    std::shared_ptr<platform::UIWindow> targetWindow() override { return nullptr; }

private:
    bool answerWith(const LogReply& answer) {
        ++requests;
        answer(reply);
        return true;
    }
};

void clearFolder(const fs::path& dir) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) fs::remove_all(entry.path(), ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    alipayfuzz::setUpSandboxOnce();
    if (size < 1) return 0;
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto nul = input.find('\0');
    const std::string note = input.substr(0, nul);
    const std::string replyText = nul == std::string::npos ? std::string() : input.substr(nul + 1);

    const auto dir = alipay::MQPTrackUtil::trackCachePath();
    if (!dir) return 0;
    clearFolder(*dir);
    auto services = std::make_shared<ReplyingServices>();
    services->framed = (data[0] & 1) != 0;
    services->reply = nlohmann::json::parse(replyText, nullptr, false);
    if (services->reply.is_discarded()) services->reply = nullptr;
    alipay::ConnectorServices::set(services);

    // A stored record and the crash note its run left beside it.
    auto record = alipay::MQPTrackModel::initWithOrderInfo(std::string("fuzz-order"));
    const auto name = alipay::MQPTrackUtil::writeTrackIntoFile(*record);
    const std::string logPrefix = "mqpsdklog_";
    if (name && name->rfind(logPrefix, 0) == 0 && name->size() > logPrefix.size() + 4) {
        const std::string time = name->substr(logPrefix.size(), name->size() - logPrefix.size() - 4);
        std::ofstream(*dir / ("mqpcrash_" + time + ".note"), std::ios::binary) << note;
    }

    auto& manager = alipay::MQPTrackManager::shared();
    manager.uploadLogAll();
    if (!manager.uploadTasks().empty()) __builtin_trap();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(*dir, ec))
        if (entry.path().filename().string().rfind("mqpcrash_", 0) == 0) __builtin_trap();

    alipay::ConnectorServices::set(nullptr);
    clearFolder(*dir);
    return 0;
}

}  // namespace fuzz_alipay_track_upload
