/*
 * Builds, redacts and stores the text of the transaction logs. Times come from one replaceable
 * clock, which also stamps the link tokens that redactTokens later hides, along with the values of
 * the token keys. Records are written and read back through pathWithFileName, so one name check
 * covers both ways. The clock source, kept behind a mutex, is the only changing state in memory;
 * failures come back as nullopt or nullptr.
 */
#include "connectors/alipay/tracking/MQPTrackUtil.hpp"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "connectors/alipay/tracking/MQPTrackModel.hpp"
#include "connectors/alipay/webcashier/MMPTools.hpp"
#include "platform/Bundle.hpp"
#include "platform/Calendar.hpp"
#include "platform/Crypto.hpp"
#include "platform/Device.hpp"
#include "platform/FileUtil.hpp"
#include "platform/KeyedArchiver.hpp"
#include "platform/KeyedUnarchiver.hpp"
#include "platform/Sandbox.hpp"
#include "platform/SystemClock.hpp"
#include "platform/UserDefaults.hpp"

namespace alipay {

namespace {

// `at` may equal the length of the text, where the comparison just fails, but must not exceed it,
// or std::string::compare throws std::out_of_range.
bool startsWithAt(const std::string& text, std::size_t at, const std::string& piece) {
    return text.compare(at, piece.size(), piece) == 0;
}

bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Length of a link token ("EP1", 32 hex digits, "_", digits) at `at`, or 0.
std::size_t linkTokenAt(const std::string& text, std::size_t at) {
    if (!startsWithAt(text, at, "EP1")) return 0;
    std::size_t i = at + 3;
    for (int n = 0; n < 32; ++n, ++i)
        if (i >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i]))) return 0;
    if (i >= text.size() || text[i] != '_') return 0;
    // Steps over the underscore and remembers where the digits start, so a token without any digit
    // is refused. With 13 digits the length is 3 + 32 + 1 + 13 = 49.
    const std::size_t digits = ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    return i > digits ? i - at : 0;
}

// Where the value of a token key starts when the key at `at` is followed by
// one of the separators of a query, a form or JSON (plain or escaped).
std::optional<std::size_t> valueStart(const std::string& text, std::size_t afterKey, bool quotedKey) {
    static const char* plain[] = {"=", "%3D", "%3d"};
    static const char* json[] = {"\":\"", "\": \"", "%22%3A%22", "%22%3a%22", "\\\":\\\""};
    // The result points just behind the separator: for appToken=abc, afterKey is 8 and the value
    // starts at 9. A quoted key needs a separator that also opens the value's quotes: in
    // "appToken":"abc", afterKey is 9 and the value starts at 12.
    if (!quotedKey) {
        for (const char* sep : plain)
            if (startsWithAt(text, afterKey, sep)) return afterKey + std::char_traits<char>::length(sep);
        return std::nullopt;
    }
    for (const char* sep : json)
        if (startsWithAt(text, afterKey, sep)) return afterKey + std::char_traits<char>::length(sep);
    return std::nullopt;
}

std::size_t valueEnd(const std::string& text, std::size_t from) {
    std::size_t i = from;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '&' || c == '#' || c == '"' || c == '\\' || c == ',' || c == '}' || c == '^' ||
            std::isspace(static_cast<unsigned char>(c)))
            break;
        // Only an escaped &, " or # ends the value; other escapes, such as %2B, belong to it and
        // are hidden with the rest.
        if (c == '%' && (startsWithAt(text, i, "%26") || startsWithAt(text, i, "%22") || startsWithAt(text, i, "%23")))
            break;
        ++i;
    }
    return i;
}

}  // namespace

std::string MQPTrackUtil::safeString(const std::optional<std::string>& text) {
    if (!text || text->empty()) return "-";
    std::string out;
    out.reserve(text->size());
    // Going byte by byte leaves UTF-8 text whole, since the bytes of a multi-byte character never
    // equal one of these ASCII cases.
    for (char c : *text) {
        switch (c) {
            case ',': out += "\xEF\xBC\x8C"; break;  // ，
            case '^':
            case '#': break;
            case '[': out += "\xE3\x80\x90"; break;  // 【
            case ']': out += "\xE3\x80\x91"; break;  // 】
            case '(': out += "\xEF\xBC\x88"; break;  // （
            case ')': out += "\xEF\xBC\x89"; break;  // ）
            default: out += c;
        }
    }
    return out.empty() ? "-" : out;
}

namespace {
std::mutex& clockMutex() {
    static std::mutex m;
    return m;
}
std::function<std::int64_t()>& clockSource() {
    static std::function<std::int64_t()> source;
    return source;
}
}  // namespace

std::int64_t MQPTrackClock::nowMilliseconds() {
    {
        // The source runs with the mutex held, so it must not call nowMilliseconds or
        // setSourceForTesting itself: one thread cannot lock a std::mutex twice.
        std::lock_guard<std::mutex> lock(clockMutex());
        if (clockSource()) return clockSource()();
    }
    return static_cast<std::int64_t>(std::llround(platform::SystemClock::secondsSince1970() * 1000.0));
}

void MQPTrackClock::setSourceForTesting(std::function<std::int64_t()> source) {
    std::lock_guard<std::mutex> lock(clockMutex());
    clockSource() = std::move(source);
}

std::int64_t MQPTrackUtil::nowMilliseconds() { return MQPTrackClock::nowMilliseconds(); }

std::string MQPTrackUtil::timestamp() { return std::to_string(nowMilliseconds()); }

std::string MQPTrackUtil::formatDate(std::int64_t ms) {
    std::int64_t seconds = ms / 1000, millis = ms % 1000;
    // Division truncates towards zero, so times before 1970 need a borrow: -1500 splits into -1
    // and -500, which become -2 and 500. The milliseconds thus stay within 0 to 999.
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    const std::string whole =
        platform::Calendar::device().format(platform::Date{static_cast<double>(seconds)}, "yyyy-MM-dd HH:mm:ss");
    char tail[8];
    std::snprintf(tail, sizeof tail, ":%03d", static_cast<int>(millis));
    return whole + tail;
}

std::string MQPTrackUtil::aplinktokenFromOrder(const std::optional<std::string>& order) {
    // Read once, so the hashed time and the suffix agree. The UUID keeps two tokens made for one
    // order in the same millisecond apart.
    const std::string ms = timestamp();
    const std::string material = order.value_or("") + MMPTools::appName() + ms + platform::crypto::uuidString();
    return "EP1" + MMPTools::MD5StringFromData(material).value_or("") + "_" + ms;
}

nlohmann::json MQPTrackUtil::walletInfo() {
    auto info = platform::UserDefaults::standardUserDefaults().objectForKey("ali_wallet_info");
    return info.is_object() ? info : nlohmann::json::object();
}

std::string MQPTrackUtil::redactTokens(const std::string& text) {
    static const std::string keys[] = {"externAppToken", "appToken", "ap_link_token"};
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    std::size_t afterLinkToken = std::string::npos;  // a name may start right after a hidden link token
    // Each turn moves i past a link token, a key with its value, or one character. For
    // ?appToken=abc&x=1 the key matches at 1, the value runs from 10 up to 13, and the result is
    // ?appToken=***&x=1.
    while (i < text.size()) {
        if (const std::size_t n = linkTokenAt(text, i)) {
            out += "***";
            i += n;
            afterLinkToken = i;
            continue;
        }
        bool redacted = false;
        for (const auto& key : keys) {
            if (!startsWithAt(text, i, key)) continue;
            // The key must start a name: after a separator or an escape such as "%3F".
            const bool afterEscape = i >= 3 && text[i - 3] == '%' && std::isxdigit(static_cast<unsigned char>(text[i - 2])) &&
                                     std::isxdigit(static_cast<unsigned char>(text[i - 1]));
            // Skips a key that is the tail of a longer name, as in myappToken=x. The F of %3F and
            // the last digit of a link token are name characters too, hence the two exceptions.
            if (i > 0 && isNameChar(text[i - 1]) && !afterEscape && i != afterLinkToken) continue;
            const bool quoted = i > 0 && (text[i - 1] == '"' || (i >= 3 && startsWithAt(text, i - 3, "%22")));
            auto start = valueStart(text, i + key.size(), quoted);
            if (!start) continue;
            const std::size_t end = valueEnd(text, *start);
            out.append(text, i, *start - i);
            // An empty value gets no stars, so appToken=& stays as it is.
            if (end > *start) out += "***";
            i = end;
            redacted = true;
            break;
        }
        if (!redacted) out += text[i++];
    }
    return out;
}

std::optional<std::filesystem::path> MQPTrackUtil::trackCachePath() {
    const auto dir = platform::Sandbox::shared().caches() / "MQP_DIR";
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) return dir;
    std::filesystem::create_directories(dir, ec);
    if (ec || !std::filesystem::is_directory(dir, ec)) return std::nullopt;
    return dir;
}

std::optional<std::filesystem::path> MQPTrackUtil::pathWithFileName(const std::string& name) {
    // Checked before the directory is touched, so a refused name creates nothing. Two dots are
    // refused anywhere, even in a..b, and a NUL because system calls would end the path there.
    if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos ||
        name.find('\0') != std::string::npos)
        return std::nullopt;
    auto dir = trackCachePath();
    if (!dir) return std::nullopt;
    return *dir / name;
}

std::string MQPTrackUtil::fileNameForRecord(const MQPTrackModel& record) {
    return "mqpsdklog_" + record.logTime + ".log";
}

std::optional<std::string> MQPTrackUtil::writeTrackIntoFile(const MQPTrackModel& record, bool tryOnly) {
    const std::string name = fileNameForRecord(record);
    auto path = pathWithFileName(name);
    if (!path) return std::nullopt;
    auto bytes = record.archive(tryOnly);
    if (!bytes) return std::nullopt;
    if (!platform::writeFileAtomically(*path, *bytes)) return std::nullopt;
    return name;
}

std::shared_ptr<MQPTrackModel> MQPTrackUtil::readTrackFromFile(const std::string& name) {
    auto path = pathWithFileName(name);
    if (!path) return nullptr;
    auto bytes = platform::readFile(*path);
    if (!bytes) return nullptr;
    std::shared_ptr<MQPTrackModel> record;
    if (auto coder = platform::KeyedUnarchiver::fromData(*bytes)) record = MQPTrackModel::decode(*coder);
    // Only a file that was read but did not decode is deleted; an unreadable one returned earlier
    // and stays. A failed removal is ignored.
    if (!record) {
        std::error_code ec;
        std::filesystem::remove(*path, ec);
    }
    return record;
}

}  // namespace alipay
