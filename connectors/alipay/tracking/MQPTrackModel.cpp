/*
 * Builds one transaction's log record, collects its events as delimited text, and turns the result
 * into an upload line or an archive. The header pieces are computed once when the record is
 * created, while normal and error events are formatted on arrival and appended to two strings
 * under the record's mutex. Output paths copy those strings under the lock and do the formatting
 * or encoding after releasing it. Decoding restores the stored texts as they are, so a reloaded
 * record keeps its original header and does not consume a new track number.
 */
#include "connectors/alipay/tracking/MQPTrackModel.hpp"

#include <chrono>
#include <climits>
#include <map>

#include "connectors/alipay/ConnectorServices.hpp"
#include "connectors/alipay/OrderText.hpp"
#include "connectors/alipay/tracking/MQPTrackUtil.hpp"
#include "connectors/alipay/webcashier/MMPTools.hpp"
#include "platform/AsciiText.hpp"
#include "platform/Bundle.hpp"
#include "platform/Crypto.hpp"
#include "platform/Device.hpp"
#include "platform/KeyedArchiver.hpp"
#include "platform/KeyedUnarchiver.hpp"
#include "platform/Numbers.hpp"
#include "platform/UserDefaults.hpp"

namespace alipay {

namespace {

// Read, written and removed only in fetchTrackNo; another key text would restart the sequence on
// installed applications.
constexpr const char* kTrackNoKey = "mqptracknokey";

// The steady clock does not jump when the user or the network changes the wall time. Its starting
// point is arbitrary, so only the difference of two readings taken in the same run has a meaning.
double monotonicSeconds() {
    using namespace std::chrono;
    return duration_cast<duration<double>>(steady_clock::now().time_since_epoch()).count();
}

std::string orDash(const std::string& text) { return text.empty() ? "-" : text; }
// For header pieces that bring their own parentheses, so an empty one still appears as a group;
// orDash serves values that the caller wraps itself.
std::string orEmptyPiece(const std::string& text) { return text.empty() ? "(-)" : text; }

std::string withoutQuickpay(std::string text) {
    const std::string mark = "QUICKPAY@";
    // The search resumes at the cut, so marks standing back to back are all removed.
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) text.erase(at, mark.size());
    return text;
}

// A plain snapshot of a record's archived fields, encoded without its lock.
struct RecordSnapshot : platform::KeyedCoding {
    std::string logId, logTime, orderInfo, appInfo, sdkInfo, tidInfo, devInfo, errorTrack, normalTracks;
    // Reports the record's class name and not its own, because MQPTrackModel::decode refuses an
    // archive with any other name.
    std::vector<std::string> archiveClassHierarchy() const override { return {"MQPTrackModel", "NSObject"}; }
    void encodeWithCoder(platform::KeyedArchiver& coder) const override {
        coder.encodeObject("logId", logId);
        coder.encodeObject("logTime", logTime);
        coder.encodeObject("orderInfo", orderInfo);
        coder.encodeObject("appInfo", appInfo);
        coder.encodeObject("sdkInfo", sdkInfo);
        coder.encodeObject("tidInfo", tidInfo);
        coder.encodeObject("devInfo", devInfo);
        coder.encodeObject("errorTrack", errorTrack);
        // The key is singular although the member is plural; decode reads the same spelling, and
        // files already stored depend on it.
        coder.encodeObject("normalTrack", normalTracks);
    }
};

// The record's archived fields, with its event lists as read under its lock.
RecordSnapshot snapshotOf(const MQPTrackModel& record, const std::string& errorTrack, const std::string& normalTracks) {
    // The caller holds the record's lock and passes the two lists in. Calling
    // record.normalTracks() or errorTrack() from here would lock the same non-recursive mutex
    // again and hang.
    RecordSnapshot snap;
    snap.logId = record.logId;
    snap.logTime = record.logTime;
    snap.orderInfo = record.orderInfo;
    snap.appInfo = record.appInfo;
    snap.sdkInfo = record.sdkInfo;
    snap.tidInfo = record.tidInfo;
    snap.devInfo = record.devInfo;
    snap.errorTrack = errorTrack;
    snap.normalTracks = normalTracks;
    return snap;
}

}  // namespace

// ---- MQPNormalTrack

MQPNormalTrack::MQPNormalTrack() : currTime(timeString()), lastTime(monotonicSeconds()) {}

// The constructor has already stamped currTime and lastTime, so only the measurements need a
// placeholder, and the first trackTime() call counts from this creation.
MQPNormalTrack MQPNormalTrack::initTrackWithCurrView(const std::string& view, const std::string& type,
                                                     const std::string& name) {
    MQPNormalTrack t;
    t.currView = view;
    t.actionType = type.empty() ? "native" : type;
    t.actionName = name;
    for (std::string* f : {&t.prepTime, &t.sendSize, &t.recvSize, &t.netTime, &t.serverTime, &t.nextView, &t.parseTime,
                           &t.bnParseTime, &t.bnCreateTime, &t.showTime})
        *f = "-";
    return t;
}

// Each call restarts the measurement, so successive calls give the lengths of successive steps and
// not totals. The cast drops the fraction: 1.2345 seconds gives "1234".
std::string MQPNormalTrack::trackTime() {
    const double now = monotonicSeconds();
    const double elapsed = (now - lastTime) * 1000.0;
    lastTime = now;
    return std::to_string(static_cast<long long>(elapsed));
}

std::string MQPNormalTrack::timeString() {
    const std::string text = MQPTrackUtil::formatDate(MQPTrackUtil::nowMilliseconds());
    // The date "yyyy-MM-dd" and its space take 11 characters, so the rest is the time of day. The
    // size test also keeps substr from throwing on a short text.
    return text.size() >= 13 ? text.substr(11) : std::string();
}

std::string MQPNormalTrack::description() const {
    // Columns are recognised by position alone, so the order here is part of the wire format.
    const std::string fields[] = {withoutQuickpay(currView), actionType, actionName, prepTime,  sendSize,
                                  recvSize,                  netTime,    serverTime, withoutQuickpay(nextView),
                                  parseTime,                 bnParseTime, bnCreateTime, showTime, currTime};
    std::string out;
    for (const auto& f : fields) {
        // The separator is left out while nothing has been written, so the column count relies on
        // safeString giving some text for an empty first field.
        if (!out.empty()) out += ",";
        out += MQPTrackUtil::safeString(f);
    }
    return out;
}

// lastTime is not archived, as a monotonic reading means nothing after a restart of the device; a
// decoded event gets a fresh one from the constructor.
void MQPNormalTrack::encodeWithCoder(platform::KeyedArchiver& coder) const {
    coder.encodeObject("currView", currView);
    coder.encodeObject("actionType", actionType);
    coder.encodeObject("actionName", actionName);
    coder.encodeObject("prepTime", prepTime);
    coder.encodeObject("sendSize", sendSize);
    coder.encodeObject("recvSize", recvSize);
    coder.encodeObject("netTime", netTime);
    coder.encodeObject("serverTime", serverTime);
    coder.encodeObject("nextView", nextView);
    coder.encodeObject("parseTime", parseTime);
    coder.encodeObject("bnParseTime", bnParseTime);
    coder.encodeObject("bnCreateTime", bnCreateTime);
    coder.encodeObject("showTime", showTime);
    coder.encodeObject("currTime", currTime);
}

std::optional<MQPNormalTrack> MQPNormalTrack::decode(const platform::KeyedUnarchiver& coder) {
    if (coder.className() != "MQPNormalTrack") return std::nullopt;
    MQPNormalTrack t;
    auto read = [&](const char* key, std::string& into) {
        // A missing or non-text value becomes an empty string, not "-". This also replaces the
        // currTime that the constructor has just stamped.
        auto v = coder.decodeObject(key);
        into = v && v->is_string() ? v->get<std::string>() : std::string();
    };
    read("currView", t.currView);
    read("actionType", t.actionType);
    read("actionName", t.actionName);
    read("prepTime", t.prepTime);
    read("sendSize", t.sendSize);
    read("recvSize", t.recvSize);
    read("netTime", t.netTime);
    read("serverTime", t.serverTime);
    read("nextView", t.nextView);
    read("parseTime", t.parseTime);
    read("bnParseTime", t.bnParseTime);
    read("bnCreateTime", t.bnCreateTime);
    read("showTime", t.showTime);
    read("currTime", t.currTime);
    return t;
}

// ---- MQPErrorTrack

MQPErrorTrack::MQPErrorTrack(int kind, std::string code, std::string detail)
    : errorCode(std::move(code)), errorDetail(std::move(detail)) {
    switch (kind) {
        case 1: errorType = "ex"; break;
        case 2: errorType = "ne"; break;
        case 3: errorType = "cs"; break;
        case 4: errorType = "wr"; break;
        default: break;
    }
}

std::string MQPErrorTrack::description() const {
    // The last column is a fixed "-", which keeps every error event at four columns.
    return MQPTrackUtil::safeString(errorType) + "," + MQPTrackUtil::safeString(errorCode) + "," +
           MQPTrackUtil::safeString(errorDetail) + ",-";
}

// ---- MQPTrackModel

std::shared_ptr<MQPTrackModel> MQPTrackModel::initWithOrderInfo(const std::optional<std::string>& order) {
    // apiInvokeTs and callType stay empty here and are left to the caller. Creating a record has a
    // lasting effect, since fetchSdkInfo advances the stored track number.
    auto m = std::make_shared<MQPTrackModel>();
    m->logId = platform::asciiLower(platform::crypto::uuidString());
    m->logTime = MQPTrackUtil::formatDate(MQPTrackUtil::nowMilliseconds());
    m->orderInfo = fetchOrderInfo(order);
    m->aplinktoken = MQPTrackUtil::aplinktokenFromOrder(order);
    m->appInfo = fetchAppInfo();
    m->sdkInfo = fetchSdkInfo();
    m->tidInfo = fetchTidInfo();
    m->devInfo = fetchDevInfo();
    return m;
}

// The token, invoke time and call type are not in the archive, so they are empty in a reloaded
// record. The event lists are set without the lock because no other thread can see the new object
// yet.
std::shared_ptr<MQPTrackModel> MQPTrackModel::decode(const platform::KeyedUnarchiver& coder) {
    if (coder.className() != "MQPTrackModel") return nullptr;
    auto m = std::make_shared<MQPTrackModel>();
    auto read = [&](const char* key) {
        auto v = coder.decodeObject(key);
        return v && v->is_string() ? v->get<std::string>() : std::string();
    };
    m->logId = read("logId");
    m->logTime = read("logTime");
    m->orderInfo = read("orderInfo");
    m->appInfo = read("appInfo");
    m->sdkInfo = read("sdkInfo");
    m->tidInfo = read("tidInfo");
    m->devInfo = read("devInfo");
    m->errorTrack_ = read("errorTrack");
    m->normalTracks_ = read("normalTrack");
    return m;
}

// Takes no lock itself; for a record's own lists the caller must hold it. Events "a" and "b"
// become "a^b", with no separator at either end.
void MQPTrackModel::appendTracks(std::string& list, const std::string& track) {
    if (!list.empty()) list += "^";
    list += track;
}

void MQPTrackModel::addErrorTrack(const MQPErrorTrack& track) {
    // The text is built before locking, so the lock is held just for the append.
    const std::string text = track.description();
    std::lock_guard<std::mutex> lock(mutex_);
    appendTracks(errorTrack_, text);
}

void MQPTrackModel::addNormalTrack(const MQPNormalTrack& track) {
    const std::string text = track.description();
    std::lock_guard<std::mutex> lock(mutex_);
    appendTracks(normalTracks_, text);
}

// A record that has only its header does not count as worth sending.
bool MQPTrackModel::shouldUpload() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !normalTracks_.empty() || !errorTrack_.empty();
}

std::string MQPTrackModel::normalTracks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return normalTracks_;
}

std::string MQPTrackModel::errorTrack() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return errorTrack_;
}

std::string MQPTrackModel::description() const {
    std::string normal, error;
    {
        // Both lists are copied under one hold, so they belong to the same moment. The header
        // fields are read later without the lock, so they must not change once other threads can
        // add events.
        std::lock_guard<std::mutex> lock(mutex_);
        normal = normalTracks_;
        error = errorTrack_;
    }
    const std::string now = MQPTrackUtil::formatDate(MQPTrackUtil::nowMilliseconds());
    // The last group is the time of this call, so two calls on an unchanged record can give
    // different lines. A list with events "a" and "b" appears as "(a^b)", an empty one as "(-)".
    return "[(" + orDash(logId) + "," + orDash(logTime) + ")," + orEmptyPiece(orderInfo) + "," +
           orEmptyPiece(appInfo) + "," + orEmptyPiece(sdkInfo) + "," + orEmptyPiece(tidInfo) + "," +
           orEmptyPiece(devInfo) + ",(-),(" + orDash(normal) + "),(" + orDash(error) + "),(-),(" + orDash(now) + ")]";
}

std::optional<MQPTrackModel::Bytes> MQPTrackModel::getTrackLogData() const {
    const std::string line = description();
    if (line.empty()) return std::nullopt;
    return Bytes(line.begin(), line.end());
}

std::unique_lock<std::mutex> MQPTrackModel::lockRecord(bool tryOnly) const {
    // With tryOnly the returned lock may own nothing, so the caller must test owns_lock() before
    // touching the lists.
    return tryOnly ? std::unique_lock<std::mutex>(mutex_, std::try_to_lock) : std::unique_lock<std::mutex>(mutex_);
}

void MQPTrackModel::encodeWithCoder(platform::KeyedArchiver& coder) const {
    auto lock = lockRecord(false);
    const RecordSnapshot snap = snapshotOf(*this, errorTrack_, normalTracks_);
    // Released before encoding, so threads adding events do not wait for the archiver.
    lock.unlock();
    snap.encodeWithCoder(coder);
}

// Append and snapshot share one hold, so the archive is certain to contain this event. A nullopt
// does not tell whether the event was added: a refused lock leaves the record unchanged, but a
// failure in archiving comes after the append.
std::optional<MQPTrackModel::Bytes> MQPTrackModel::addErrorTrackAndArchive(const MQPErrorTrack& track, bool tryOnly) {
    const std::string text = track.description();
    auto lock = lockRecord(tryOnly);
    if (!lock.owns_lock()) return std::nullopt;
    appendTracks(errorTrack_, text);
    const RecordSnapshot snap = snapshotOf(*this, errorTrack_, normalTracks_);
    lock.unlock();
    return platform::KeyedArchiver::archivedData(snap);
}

std::optional<MQPTrackModel::Bytes> MQPTrackModel::archive(bool tryOnly) const {
    auto lock = lockRecord(tryOnly);
    if (!lock.owns_lock()) return std::nullopt;
    const RecordSnapshot snap = snapshotOf(*this, errorTrack_, normalTracks_);
    lock.unlock();
    // The snapshot is archived rather than the record, because the record's encodeWithCoder waits
    // for the lock and would defeat tryOnly.
    return platform::KeyedArchiver::archivedData(snap);
}

std::string MQPTrackModel::fetchOrderInfo(const std::optional<std::string>& order) {
    std::map<std::string, std::string> values, raw;
    if (order) {
        // Pieces without "=" are skipped, and when a key occurs twice the later usable value wins.
        for (const auto& piece : ordertext::splitAll(*order, "&")) {
            const auto parts = ordertext::splitAll(piece, "=");
            if (parts.size() < 2) continue;
            std::string value = parts[1];
            std::erase(value, '"');
            // Tested after the quotes are gone, so partner="" counts as absent and the app_id
            // fallback still applies.
            if (parts[0].empty() || value.empty()) continue;
            values[parts[0]] = value;
            // Keeps the quotes, since biz_content is parsed as JSON after decoding and would not
            // survive their removal.
            raw[parts[0]] = parts[1];
        }
    }
    auto get = [&](const char* key) -> std::optional<std::string> {
        auto it = values.find(key);
        return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    std::optional<std::string> outTradeNo = get("out_trade_no");
    // The JSON content is consulted only when the order names neither number directly. If decoding
    // or parsing fails, the number simply stays absent.
    if (!get("trade_no") && !outTradeNo && raw.count("biz_content")) {
        if (auto decoded = MMPTools::urlDecode(raw["biz_content"])) {
            if (auto content = MMPTools::dictFromStr(*decoded); content && content->is_object()) {
                auto it = content->find("out_trade_no");
                if (it != content->end()) {
                    if (it->is_string()) outTradeNo = it->get<std::string>();
                    else if (it->is_number()) outTradeNo = it->dump();
                }
            }
        }
    }
    const auto partner = get("partner") ? get("partner") : get("app_id");
    using U = MQPTrackUtil;
    // Seven columns by position, the fifth and seventh being fixed dashes.
    return "(" + U::safeString(get("trade_no")) + "," + U::safeString(outTradeNo) + "," +
           U::safeString(get("user_id")) + "," + U::safeString(partner) + ",-," + U::safeString(get("biz_type")) +
           ",-)";
}

std::string MQPTrackModel::fetchAppInfo() {
    const auto& info = platform::Bundle::mainBundle().infoDictionary();
    const std::string version = ordertext::textMember(info, "CFBundleVersion").value_or("");
    return "(" + MQPTrackUtil::safeString(platform::Bundle::mainBundle().bundleIdentifier()) + "," +
           MQPTrackUtil::safeString(version) + ",-,-,-)";
}

std::string MQPTrackModel::fetchSdkInfo() {
    const bool pad = platform::Device::currentDevice().profile().idiom == platform::UserInterfaceIdiom::pad;
    // fetchTrackNo() stores a new number on each call, so this piece should be built once per
    // record. Any idiom other than pad is reported as "iphone".
    return std::string("(") + (pad ? "ipad" : "iphone") + ",3,15.8.30,h.a.3.8.17,com.alipay.mcpay,5.0.0,-," +
           MQPTrackUtil::safeString(fetchTrackNo()) + ",-)";
}

std::string MQPTrackModel::fetchTidInfo() {
    // Held in a local so that both identifiers come from the same services object.
    auto services = ConnectorServices::current();
    return "(" + MQPTrackUtil::safeString(services->tid()) + "," + MQPTrackUtil::safeString(services->utdid()) +
           ",-,-,-)";
}

std::string MQPTrackModel::fetchDevInfo() {
    const auto profile = platform::Device::currentDevice().profile();
    const auto& locale = profile.localeIdentifier;
    std::string country;
    // Takes the text between the first separator and the next one: "en_US@currency=EUR" gives
    // "US". A locale without "_" or "-" leaves the value empty.
    if (auto cut = locale.find_first_of("_-"); cut != std::string::npos) {
        country = locale.substr(cut + 1);
        country = country.substr(0, country.find_first_of("_-@"));
    }
    return "(" + MQPTrackUtil::safeString(country) + ",ios," + MQPTrackUtil::safeString(profile.systemVersion) + "," +
           MQPTrackUtil::safeString(ConnectorServices::current()->getPlatform()) + ",false,-,-,-,-,-)";
}

// The stored form is a start time, "~" and a count. Without a stored value the current time is
// used and gives "<time>~1"; later calls keep that time and raise the count, so "T~7" becomes
// "T~8".
std::string MQPTrackModel::fetchTrackNo() {
    auto& defaults = platform::UserDefaults::standardUserDefaults();
    const std::string stored =
        defaults.stringForKey(kTrackNoKey).value_or(MQPTrackUtil::formatDate(MQPTrackUtil::nowMilliseconds()));
    const std::size_t tilde = stored.find('~');
    std::string result;
    if (tilde == std::string::npos) {
        result = stored + "~1";
    } else {
        const std::string first = stored.substr(0, tilde);
        std::string countText = stored.substr(tilde + 1);
        // Anything after a second "~" is dropped, so "T~7~x" also counts as 7.
        countText = countText.substr(0, countText.find('~'));
        const long long n = platform::leadingInteger(countText);
        // Adding one to LLONG_MAX would overflow a signed integer, which is undefined, so the
        // count restarts at 1 under the same start time.
        if (n >= LLONG_MAX) {
            result = first + "~1";
        } else {
            result = first + "~" + std::to_string(n + 1);
            if (n + 1 == LLONG_MAX) {
                // The highest count is handed out but not stored; with the key gone, the next call
                // begins a new sequence with a new start time. The early return keeps the write
                // below from putting the value back.
                defaults.removeObjectForKey(kTrackNoKey);
                return result;
            }
        }
    }
    defaults.setObject(result, kTrackNoKey);
    return result;
}

}  // namespace alipay
