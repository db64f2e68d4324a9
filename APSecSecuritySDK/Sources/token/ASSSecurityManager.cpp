/*
 * Answers token requests from a cached record and refreshes that record in background tasks. An
 * init call fills an argument and queues a task, which fetches the UMID token and then either
 * reuses the cached record or collects device information and asks the server. Accepted answers go
 * to storage first and then to the fields that getTokenResult reads from the callers' threads.
 * Those fields are shared between the queue and the callers, so they are read and replaced under
 * fieldsMutex_, and no storage or network call is made while it is held.
 */
#include "APSecSecuritySDK/Sources/token/ASSSecurityManager.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "APSecSecuritySDK/Sources/common/ASSCommonUtils.hpp"
#include "APSecSecuritySDK/Sources/common/ComponentLog.hpp"
#include "APSecSecuritySDK/Sources/common/TestHooks.hpp"
#include "APSecSecuritySDK/Sources/device/ASSStaticInfoCollector.hpp"
#include "APSecSecuritySDK/Sources/errorlog/ASSLogger.hpp"
#include "APSecSecuritySDK/Sources/report/ASSCommon.hpp"
#include "APSecSecuritySDK/Sources/report/ASSNetworkCoordinator.hpp"
#include "APSecSecuritySDK/Sources/storage/ASSApplistModel.hpp"
#include "APSecSecuritySDK/Sources/storage/ASSSettingAccesser.hpp"
#include "APSecSecuritySDK/Sources/storage/ASSSettingModel.hpp"
#include "APSecSecuritySDK/Sources/storage/ASSStorageAccesser.hpp"
#include "APSecSecuritySDK/Sources/token/ASSUmidTokenCollector.hpp"
#include "APSecSecuritySDK/Sources/token/ClassHooks.hpp"
#include "APSecSecuritySDK/Sources/utdid/UTDevice.hpp"
#include "platform/SystemClock.hpp"

namespace apsec {

namespace {

// The shared instance and its once-guard. A relaunch in tests swaps in a new
// holder; a manager still running tasks lives on until they end.
struct Holder {
    // A once_flag cannot be reset, so it sits beside the manager it guards, and swapping the whole
    // holder brings an unused flag.
    std::once_flag once;
    std::shared_ptr<ASSSecurityManager> manager;
};

struct SharedSlot {
    std::mutex mutex;
    std::shared_ptr<Holder> holder = std::make_shared<Holder>();
};

SharedSlot& sharedSlot() {
    // The reset hook keeps the raw pointer, so the slot must never be freed. A function-local
    // static is initialized once even under concurrent first calls, so the hook is registered once
    // too.
    static SharedSlot* slot = [] {
        auto* s = new SharedSlot();  // lives as long as the process
        testing::addProcessStateReset([s] {
            std::lock_guard lock(s->mutex);
            s->holder = std::make_shared<Holder>();
        });
        return s;
    }();
    return *slot;
}

std::string formatSeconds(double seconds) {
    // "%f" gives six decimals, as in 1700000000.500000, which checkIfTodayFirst later reads back
    // with strtod. An oversized value would be cut to the buffer rather than overrun it.
    char text[64];
    std::snprintf(text, sizeof text, "%f", seconds);
    return text;
}

// The record a task answers when nothing is stored and no report was
// accepted.
ASSStorageModel fallbackRecord(const std::optional<std::string>& prevApdid, const std::string& randomIC4) {
    ASSStorageModel record;
    // The previous id is preferred so that the device keeps its identity through a failed request.
    // The record is only an answer and is never stored.
    record.apdid = prevApdid ? *prevApdid : randomIC4;
    record.localToken = "";
    return record;
}

}  // namespace

ASSSecurityManager::ASSSecurityManager() : fields_(loadFields()) {}

// Reads storage without taking the lock, since it builds only a local value; the constructor and
// resetCache put it in place.
ASSSecurityManager::Fields ASSSecurityManager::loadFields() {
    Fields f;
    f.modelCache = ASSStorageAccesser::loadStorageModelFromKeychain();
    f.prevApdid = ASSStorageAccesser::loadPreviousApdid();
    f.randomIC4 = ASSStorageAccesser::getRandomizedID();
    f.lastLoginTime = ASSStorageAccesser::loadLastLoginTime();
    return f;
}

// The slot's mutex covers only the copy of the holder, so building the manager does not block a
// reset. The local copy keeps the holder alive if one happens meanwhile. If a step in the
// once-block throws, the flag stays unset and the next caller runs the block again.
std::shared_ptr<ASSSecurityManager> ASSSecurityManager::sharedInstance() {
    auto& slot = sharedSlot();
    std::shared_ptr<Holder> holder;
    {
        std::lock_guard lock(slot.mutex);
        holder = slot.holder;
    }
    std::call_once(holder->once, [&holder] {
        // The manager must be owned by a shared_ptr, because enqueue calls shared_from_this.
        holder->manager = std::make_shared<ASSSecurityManager>();
        ASSSettingModel::initializeSettings();
        ASSApplistModel::initializeSettings();
    });
    return holder->manager;
}

// Copies all four values under one lock, so they belong together. Two calls to the single getters
// may straddle an update; use this when values must match.
ASSSecurityManager::Fields ASSSecurityManager::fields() const {
    std::lock_guard lock(fieldsMutex_);
    return fields_;
}

std::optional<ASSStorageModel> ASSSecurityManager::modelCache() const {
    std::lock_guard lock(fieldsMutex_);
    return fields_.modelCache;
}

std::optional<std::string> ASSSecurityManager::prevApdid() const {
    std::lock_guard lock(fieldsMutex_);
    return fields_.prevApdid;
}

std::string ASSSecurityManager::randomIC4() const {
    std::lock_guard lock(fieldsMutex_);
    return fields_.randomIC4;
}

std::optional<std::string> ASSSecurityManager::lastLoginTime() const {
    std::lock_guard lock(fieldsMutex_);
    return fields_.lastLoginTime;
}

void ASSSecurityManager::init(std::int32_t envMode, const nlohmann::json& parameters, ASSTokenCallback callback) {
    ASSInputArgument argument;
    argument.envMode = envMode;
    argument.userid = ASSCommonUtils::getValueFromDictionary(parameters, "userid", "");
    argument.tid = ASSCommonUtils::getValueFromDictionary(parameters, "tid", "");
    // A blank tid is filled from the class hook here, on the caller's thread, so the hook runs
    // before the task is queued.
    if (ASSCommonUtils::isBlankString(argument.tid)) argument.tid = getTid().value_or("");
    argument.callback = std::move(callback);
    enqueue(std::move(argument));
}

void ASSSecurityManager::init(std::int32_t envMode, const std::optional<std::string>& utdid,
                              const std::optional<std::string>& tid, ASSTokenCallback callback) {
    ASSInputArgument argument;
    argument.envMode = envMode;
    argument.utdid = utdid;
    argument.tid = tid;
    if (ASSCommonUtils::isBlankString(argument.tid)) argument.tid = getTid().value_or("");
    argument.callback = std::move(callback);
    enqueue(std::move(argument));
}

void ASSSecurityManager::enqueue(ASSInputArgument argument) {
    // The captured shared_ptr keeps the manager alive until the task has run, even if the shared
    // holder has been swapped by then.
    asyncTaskQueue_.async([self = shared_from_this(), argument = std::move(argument)] {
        try {
            self->initializeSecuritySDKTask(argument);
        } catch (...) {
            // The task's steps report their own failures as answers; anything
            // thrown past them is dropped so the queue goes on.
            logLine("token task ended early");
        }
    });
}

// Works from one snapshot, so the id and its token come from the same record. Without a record the
// id falls back to the previous one, then to the random one, and the token is empty; clientKey is
// the random id in either case.
ASSTokenResult ASSSecurityManager::getTokenResult() const {
    const Fields f = fields();
    ASSTokenResult result;
    result.umidToken = ASSUmidTokenCollector::getSyncUmid();
    if (f.modelCache) {
        result.vkeyid = f.modelCache->apdid;
        result.vkeyidToken = f.modelCache->localToken;
    } else {
        result.vkeyid = f.prevApdid ? *f.prevApdid : f.randomIC4;
        result.vkeyidToken = "";
    }
    result.clientKey = f.randomIC4;
    return result;
}

// Never waits. With a cached record it returns that id; otherwise it queues a task in mode 0 and
// returns the previous or random id at once, so the new id shows only in later calls.
std::optional<std::string> ASSSecurityManager::getApdidResult(const nlohmann::json& info) {
    const Fields f = fields();
    if (f.modelCache) return f.modelCache->apdid;
    auto tid = ASSCommonUtils::getValueFromDictionary(info, "tid", std::nullopt);
    if (ASSCommonUtils::isBlankString(tid)) tid = getTid().value_or("");
    // Dereferencing tid relies on isBlankString counting a missing value as blank, so that the
    // line before has filled it.
    init(0, nlohmann::json{{"tid", *tid}}, nullptr);
    return f.prevApdid ? *f.prevApdid : f.randomIC4;
}

// A missing hook, an empty function and a throwing hook all come out as no value, which callers
// turn into an empty text.
std::optional<std::string> ASSSecurityManager::getTid() {
    auto hook = findClassHook<UtilInfoHook>(kUtilInfoClassName, kUtilInfoHook);
    if (!hook || !hook->shareTid) return std::nullopt;
    try {
        return hook->shareTid();
    } catch (...) {
        return std::nullopt;
    }
}

std::string ASSSecurityManager::getUtdid() {
    auto hook = findClassHook<UTDevice::UtdidHook>(UTDevice::kClassName, UTDevice::kUtdidHook);
    if (!hook || !hook->utdid) return "";
    try {
        return hook->utdid();
    } catch (...) {
        return "";
    }
}

void ASSSecurityManager::saveTrustData(const std::optional<std::string>& trust) {
    ASSStorageAccesser::saveTrustData(trust);
}

std::optional<std::string> ASSSecurityManager::loadTrustData() { return ASSStorageAccesser::loadTrustData(); }

void ASSSecurityManager::resetCache() {
    // Loaded before the lock is taken, so readers are not held up by storage, and then all four
    // fields change in one step.
    Fields reloaded = loadFields();
    {
        std::lock_guard lock(fieldsMutex_);
        fields_ = std::move(reloaded);
    }
    ASSSettingModel::clearSetting();
    ASSApplistModel::clearSetting();
}

void ASSSecurityManager::initializeSecuritySDKTask(const ASSInputArgument& argument) {
    const auto umidToken = ASSUmidTokenCollector::initAsyncUmidToken(argument.envMode);

    ASSStorageModel record;
    // On one of the fixed dates a cached record is reused as it is: no information is collected,
    // no update request is made, and the hash and age checks in getApdidToken are skipped. Without
    // a cached record the date makes no difference.
    if (auto cached = modelCache(); cached && checkDate()) {
        record = *cached;
    } else {
        ASSCommon::setupEnvironmentMode(argument.envMode);
        const nlohmann::json args = {
            {"utdid", getUtdid()},
            {"tid", argument.tid.value_or("")},
            {"umidtoken", umidToken.value_or("")},
            {"userid", argument.userid.value_or("")},
        };
        record = getApdidToken(args);
    }

    // Leaving here loses nothing, because getApdidToken has already stored an accepted record.
    if (!argument.callback) return;
    ASSTokenResult result;
    result.vkeyid = record.apdid;
    result.vkeyidToken = record.localToken;
    result.umidToken = ASSUmidTokenCollector::getSyncUmid();
    result.clientKey = randomIC4();
    argument.callback(result);
}

// Compares month and day as exact pairs in local time: 11 November matches, 12 November does not.
bool ASSSecurityManager::checkDate() {
    static constexpr std::array<std::pair<int, int>, 4> kDates{{{11, 10}, {11, 11}, {12, 11}, {12, 12}}};
    const auto today = platform::SystemClock::localTime();
    for (const auto& [month, day] : kDates)
        if (today.month == month && today.day == day) return true;
    return false;
}

// Goes by elapsed time, not by calendar day: true means the stored result is too old to reuse. A
// login time in the future, as after the clock was set back, also counts as old: login 2000, now
// 1500 gives -500. An age equal to the window is still reusable.
bool ASSSecurityManager::checkIfTodayFirst() const {
    const auto last = lastLoginTime();
    if (ASSCommonUtils::isBlankString(last)) return true;
    // Text that is no time at all reads as 0, as long ago; a damaged "nan"
    // must not make the stored result reusable for ever.
    const double loggedIn = std::strtod(last->c_str(), nullptr);
    if (!std::isfinite(loggedIn)) return true;
    const double elapsed = platform::SystemClock::secondsSince1970() - loggedIn;
    return elapsed > kReuseWindowSeconds || elapsed < 0.0;
}

bool ASSSecurityManager::verifyNetworkResult(const nlohmann::json& answer) {
    if (!answer.is_object()) return false;
    auto success = answer.find("success");
    // Only a numeric 0 or a boolean false refuses the answer here. When the field is missing or of
    // another type, the decision rests on token and apdid.
    if (success != answer.end()) {
        if (success->is_number() && success->get<double>() == 0) return false;
        if (success->is_boolean() && !success->get<bool>()) return false;
    }
    const auto token = ASSCommonUtils::getValueFromDictionary(answer, "token", std::nullopt);
    const auto apdid = ASSCommonUtils::getValueFromDictionary(answer, "apdid", std::nullopt);
    if (ASSCommonUtils::isBlankString(token) || ASSCommonUtils::isBlankString(apdid)) return false;
    // What is kept for good and sent on every later request stays short and
    // printable: a reply that would store more is refused like any other.
    const auto time = ASSCommonUtils::getValueFromDictionary(answer, "time", std::nullopt);
    // The time is optional, but when present it must meet the same limits as the two required
    // fields.
    return ASSStorageModel::isStorableField(*token) && ASSStorageModel::isStorableField(*apdid) &&
           (!time || ASSStorageModel::isStorableField(*time));
}

ASSStorageModel ASSSecurityManager::getApdidToken(const nlohmann::json& args) {
    ASSLogger::sharedInstance().initializeWithArgs(args);
    const Fields f = fields();

    ASSStaticInfoCollector collector;
    collector.generateStaticInfo(args);
    collector.updateIC4(f.randomIC4);
    // The hash is taken after the random id is set and before the dynamic information and user id
    // are added, so a change in those two cannot force a new request. Moving this line changes
    // what counts as the same device state.
    const std::string hash = collector.getCurrentStaticInfoHash();
    collector.updateDynamicInfo();
    collector.updateUserID(ASSCommonUtils::getValueFromDictionary(args, "userid", "").value_or(""));

    std::optional<ASSStorageModel> answered;
    ASSStorageModel base;
    if (f.modelCache) {
        base = *f.modelCache;
        // Reuse needs both an unchanged hash and a login inside the window; a changed hash leads
        // to a request even moments after the last one.
        if (f.modelCache->staticInfoHash == hash && !checkIfTodayFirst()) answered = f.modelCache;
    } else {
        base.apdid = f.prevApdid.value_or("");
        base.localToken = "";
    }

    if (!answered) {
        const nlohmann::json answer = ASSNetworkCoordinator::updateStaticInfo(collector, args, base);
        if (verifyNetworkResult(answer)) {
            ASSStorageModel stored = ASSStorageModel::storageModelWithResponse(answer, hash);
            ASSStorageAccesser::saveStorageModel(stored);
            const std::string loginTime = formatSeconds(platform::SystemClock::secondsSince1970());
            ASSStorageAccesser::saveCurrentLoginTime(loginTime);
            {
                // Record and login time change under one lock, so no snapshot pairs the new record
                // with the old time. Both are already in storage at this point.
                std::lock_guard lock(fieldsMutex_);
                fields_.modelCache = stored;
                fields_.lastLoginTime = loginTime;
            }
            ASSSettingAccesser::updateSettingModel(answer);
            if (ASSSettingAccesser::verifyVersionUpdated(answer)) (void)ASSCommon::useURLWhitelist();
            answered = std::move(stored);
        } else {
            // Reads the cache again instead of using the snapshot, since resetCache may have
            // replaced it during the request. A refused answer leaves storage and login time
            // untouched, so a failed request does not prolong the reuse window.
            auto now = modelCache();
            answered = now ? *now : fallbackRecord(f.prevApdid, f.randomIC4);
        }
    }

    // Reached by reused, fresh and fallback answers alike, and `answered` has a value on each of
    // these paths.
    if (ASSSettingModel::getLogUploadSwitch()) ASSLogger::sharedInstance().uploadLog();
    return *answered;
}

}  // namespace apsec
