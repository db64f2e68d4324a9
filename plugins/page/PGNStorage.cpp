/*
 * Serves page calls on a key-value store that is looked up by the application's domain. The plain
 * synchronous methods mostly pass straight on to their JSNStorage_ twins, which SyncexecMethod can
 * also reach by name; the asynchronous ones answer through a callback id instead. Entry arguments
 * go through EntryArgs, and reads, writes and removals through valueFor, set and remove, so both
 * styles share the same checks. onAppStarted has to run first, or setDomain be called, for the
 * right store to be found; it also imports entries from older files, and onAppClose writes the
 * store out.
 */
#include "plugins/page/PGNStorage.hpp"

#include <filesystem>

#include "host/PGPluginParamHelper.hpp"
#include "host/QVAESExtensions.hpp"
#include "host/SLVCoreAppContext.hpp"
#include "host/StorageManager.hpp"
#include "platform/FileUtil.hpp"
#include "platform/KeyedArchive.hpp"
#include "platform/MainLoop.hpp"
#include "platform/PropertyList.hpp"

namespace PH = PGPluginParamHelper;
using nlohmann::json;

namespace {

const char* const kLegacyPlist = "storage.plist";
const char* const kLegacyArchive = "egarotsn";

// Anything but an array, a missing argument list included, becomes an empty array, so the called
// method simply finds its arguments absent.
PGMethod withArgs(const json& args) { return PGMethod(args.is_array() ? args : json::array()); }

}  // namespace

void PGNStorage::registerClass() {
    PGMethodTable<PGNStorage> t;
    // SyncexecMethod builds "JSNStorage_" plus the page's name and looks for the result among the
    // page methods, so a method with that prefix has to be listed here to be reachable, spelled
    // exactly as pages ask for it.
    t.def("getLength", &PGNStorage::getLength)
        .def("getItem", &PGNStorage::getItem)
        .def("setItem", &PGNStorage::setItem)
        .def("removeItem", &PGNStorage::removeItem)
        .def("clear", &PGNStorage::clear)
        .def("key", &PGNStorage::key)
        .def("getAllKeys", &PGNStorage::getAllKeys)
        .def("SyncexecMethod", &PGNStorage::SyncexecMethod)
        .def("JSNStorage_getLength", &PGNStorage::JSNStorage_getLength)
        .def("JSNStorage_getItem", &PGNStorage::JSNStorage_getItem)
        .def("JSNStorage_setItem", &PGNStorage::JSNStorage_setItem)
        .def("JSNStorage_removeItem", &PGNStorage::JSNStorage_removeItem)
        .def("JSNStorage_clear", &PGNStorage::JSNStorage_clear)
        .def("JSNStorage_key", &PGNStorage::JSNStorage_key)
        .def("JSNStorage_getItemAsync", &PGNStorage::JSNStorage_getItemAsync)
        .def("JSNStorage_setItemAsync", &PGNStorage::JSNStorage_setItemAsync)
        .def("JSNStorage_removeItemASync", &PGNStorage::JSNStorage_removeItemASync)
        .def("getItemAsync", &PGNStorage::getItemAsync)
        .def("setItemAsync", &PGNStorage::setItemAsync)
        .def("removeItemAsync", &PGNStorage::removeItemAsync)
        .def("clearAsync", &PGNStorage::clearAsync)
        .def("getAllKeysAsync", &PGNStorage::getAllKeysAsync);
    host::registerPlugin<PGNStorage>("PGNStorage", std::move(t));
}

// Looked up on each call rather than kept, so a changed domain_ takes effect at once. The result
// can be null, and callers check for that.
std::shared_ptr<StorageManager> PGNStorage::store() const { return StorageManager::storageWithDomain(domain_); }

PGNStorage::EntryArgs PGNStorage::EntryArgs::read(const json& args, std::size_t keyIndex) {
    EntryArgs a;
    a.key = PH::getString(args, keyIndex);
    a.value = PH::getString(args, keyIndex + 1);
    // Presence is counted apart from type. With keyIndex 1, the arguments ["cb", "k"] give a count
    // of 2, so hasKey is true and hasValue false; ["cb", 5] also sets hasKey, but key stays empty
    // because 5 is not a string.
    const std::size_t count = args.is_array() ? args.size() : 0;
    a.hasKey = count > keyIndex;
    a.hasValue = count > keyIndex + 1;
    return a;
}

std::optional<std::string> PGNStorage::valueFor(const std::optional<std::string>& key) const {
    if (!key) return std::nullopt;
    auto s = store();
    return s ? s->getItem(*key) : std::nullopt;
}

bool PGNStorage::set(const EntryArgs& a) {
    // Tests whether the strings are present, not whether they have text, so an empty string that
    // was passed goes on to the store.
    if (!a.key || !a.value) return false;
    auto s = store();
    if (!s) return false;
    // A write that did not reach the disk is a failure the page must hear of.
    return s->setItemPersistent(*a.key, *a.value);
}

bool PGNStorage::remove(const EntryArgs& a) {
    if (!a.key) return false;
    auto s = store();
    if (!s) return false;
    return s->removeItem(*a.key);
}

void PGNStorage::answerFailed(const std::string& callbackId) {
    const int code = static_cast<int>(StorageCode::Failed);
    toErrorCallback(callbackId, code, errorMsgWithCode(code));
}

// ---- synchronous

SyncResult PGNStorage::getLength(const PGMethod& m) { return JSNStorage_getLength(m); }
SyncResult PGNStorage::getItem(const PGMethod& m) { return JSNStorage_getItem(m); }
SyncResult PGNStorage::setItem(const PGMethod& m) { return JSNStorage_setItem(m); }
SyncResult PGNStorage::removeItem(const PGMethod& m) { return JSNStorage_removeItem(m); }
SyncResult PGNStorage::clear(const PGMethod& m) { return JSNStorage_clear(m); }
SyncResult PGNStorage::key(const PGMethod& m) { return JSNStorage_key(m); }

SyncResult PGNStorage::getAllKeys(const PGMethod&) {
    auto s = store();
    if (!s) return resultWithNull();
    return resultWithArray(json(s->getAllKeys()));
}

// For example, ["getItem", ["k"]] calls JSNStorage_getItem with ["k"]. The fixed prefix keeps
// pages to the methods of that family, and a name that is empty, contains a colon or matches no
// method is reported and gives no result.
SyncResult PGNStorage::SyncexecMethod(const PGMethod& m) {
    auto name = PH::getString(m.arguments, 0);
    if (!name) return SyncResult::none();
    const std::string method = "JSNStorage_" + *name;
    if (name->empty() || name->find(':') != std::string::npos || !respondsToPageMethod(method)) {
        reportUnknownMethod("SyncexecMethod", *name);
        return SyncResult::none();
    }
    const json* inner = PH::at(m.arguments, 1);
    return callPageMethod(method, withArgs(inner ? *inner : json()));
}

SyncResult PGNStorage::JSNStorage_getLength(const PGMethod&) {
    auto s = store();
    return resultWithInt(s ? s->length() : 0);
}

SyncResult PGNStorage::JSNStorage_getItem(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    auto v = valueFor(EntryArgs::read(m.arguments, 0).key);
    // The prefix tells a stored value from a missing one: a stored "null:" comes back as
    // "string:null:", while an absent key gives just "null:".
    return resultWithText(v ? "string:" + *v : std::string("null:"));
}

SyncResult PGNStorage::JSNStorage_setItem(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    return resultWithBool(set(EntryArgs::read(m.arguments, 0)));
}

SyncResult PGNStorage::JSNStorage_removeItem(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    return resultWithBool(remove(EntryArgs::read(m.arguments, 0)));
}

SyncResult PGNStorage::JSNStorage_clear(const PGMethod&) {
    auto s = store();
    // Without a store the answer is false, not an error.
    return resultWithBool(s && s->clear());
}

// Gives the key at a position in the order of getAllKeys. With three keys, 2 or the text "2" gives
// the last one and 3 gives null; a call without an argument gives the first key.
SyncResult PGNStorage::JSNStorage_key(const PGMethod& m) {
    long long index = 0;
    if (const json* a = PH::at(m.arguments, 0)) {
        // The integer value of a number or of a numeric text; anything else is 0.
        if (auto n = PH::numberOrNumericString(*a)) {
            auto i = PH::toInt64(*n);
            // A number with no 64-bit integer value becomes -1, which the range check below turns
            // into null instead of the first key.
            index = i ? *i : -1;
        }
    }
    auto s = store();
    if (!s) return resultWithNull();
    auto keys = s->getAllKeys();
    if (index < 0 || index >= static_cast<long long>(keys.size())) return resultWithNull();
    return resultWithString(keys[static_cast<std::size_t>(index)]);
}

// Despite its name this returns its result directly and sends nothing to a callback. It only
// shares the asynchronous argument layout, with the key at 1, and its value carries no "string:"
// prefix.
SyncResult PGNStorage::JSNStorage_getItemAsync(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    auto v = valueFor(EntryArgs::read(m.arguments, 1).key);
    return resultWithText(v ? *v : std::string("null:"));
}

SyncResult PGNStorage::JSNStorage_setItemAsync(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    return resultWithBool(set(EntryArgs::read(m.arguments, 1)));
}

SyncResult PGNStorage::JSNStorage_removeItemASync(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    return resultWithBool(remove(EntryArgs::read(m.arguments, 1)));
}

// ---- asynchronous

void PGNStorage::getItemAsync(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    const auto cb = PH::getString(m.arguments, 0);
    const auto a = EntryArgs::read(m.arguments, 1);
    if (!cb) return;
    // Read through the store rather than the raw text, so that a stored value
    // "null:" is a value like any other.
    auto v = a.hasKey ? valueFor(a.key) : std::nullopt;
    // A missing key argument, a key that is not a string and a key with no stored value all end in
    // the same failure answer.
    if (!v) return answerFailed(*cb);
    toSucessCallback(*cb, json{{"data", *v}});
}

void PGNStorage::setItemAsync(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    const auto cb = PH::getString(m.arguments, 0);
    const auto a = EntryArgs::read(m.arguments, 1);
    // Comes before the write, so a call without a callback id stores nothing. removeItemAsync
    // follows the same order.
    if (!cb) return;
    if (!a.hasValue || !set(a)) return answerFailed(*cb);
    toSucessCallback(*cb, json::object());
}

void PGNStorage::removeItemAsync(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    const auto cb = PH::getString(m.arguments, 0);
    const auto a = EntryArgs::read(m.arguments, 1);
    if (!cb) return;
    if (!a.hasKey || !remove(a)) return answerFailed(*cb);
    toSucessCallback(*cb, json::object());
}

void PGNStorage::clearAsync(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    const auto cb = PH::getString(m.arguments, 0);
    auto s = store();
    // Clearing comes before the callback id is checked, so a call without an id still empties the
    // store, unlike setItemAsync and removeItemAsync, which then do nothing.
    const bool cleared = s && s->clear();
    if (!cb) return;
    if (!cleared) return answerFailed(*cb);
    toSucessCallback(*cb, json::object());
}

void PGNStorage::getAllKeysAsync(const PGMethod& m) {
    QV_ASSERT_MAIN_THREAD();
    const auto cb = PH::getString(m.arguments, 0);
    if (!cb) return;
    auto s = store();
    if (!s) return answerFailed(*cb);
    toSucessCallback(*cb, json{{"keys", s->getAllKeys()}});
}

// ---- life cycle

void PGNStorage::onAppStarted(const nlohmann::json&) {
    auto ctx = appContext();
    domain_ = ctx ? ctx->appInfo().appID : std::string();
    auto s = StorageManager::activeStorageWithDomain(domain_);
    if (ctx) s->setRootPath(ctx->appInfo().dataPath);
    migrateStorage();
}

void PGNStorage::onAppClose() {
    // Every domain is written on close, the "" domain of an application
    // without an id included.
    StorageManager::serializeStorageWithDomain(domain_);
}

std::string PGNStorage::getAESKey() { return "tavmqoekrbzlwfhn"; }

// The path of the enciphered archive, not of the property list; empty when there is no application
// context.
std::string PGNStorage::getStorageFilePath() const {
    auto ctx = appContext();
    if (!ctx) return {};
    return (ctx->appInfo().dataPath / kLegacyArchive).string();
}

// Returns whether the caller may delete the source file. No store or a failed write gives false
// and keeps the file; a null, non-object or empty dict gives true, as there is nothing to lose.
bool PGNStorage::importLegacy(const json& dict) {
    auto s = store();
    if (!s) return false;
    if (!dict.is_object() || dict.empty()) return true;
    // Entries whose value is not a string are passed over and do not keep the file from being
    // removed. The store is written once after the loop, not per entry.
    for (const auto& [k, v] : dict.items())
        if (v.is_string()) s->setItem(k, v.get<std::string>());
    return s->serialize();
}

// Imports the legacy files into the store, once. "storage.plist" (a property
// list) wins; "egarotsn" (an enciphered keyed archive) is read only when there
// is no property list. A file is deleted only after its entries are stored
// and the store is written; a file that cannot be read stays for a later
// start, one that reads but does not decode holds nothing and is removed.
void PGNStorage::migrateStorage() {
    auto ctx = appContext();
    if (!ctx) return;
    const auto dataPath = ctx->appInfo().dataPath;
    std::error_code ec;
    const auto plistPath = dataPath / kLegacyPlist;
    // The error_code overloads do not throw; a path that cannot be examined counts as not
    // existing, so startup goes on.
    if (std::filesystem::exists(plistPath, ec)) {
        auto bytes = platform::readFile(plistPath);
        if (!bytes) return;
        auto dict = platform::parsePropertyList(*bytes);
        if (importLegacy(dict ? *dict : json())) std::filesystem::remove(plistPath, ec);
        // Leaves even when the import failed, so the archive is not touched in a run that found a
        // property list.
        return;
    }
    const auto archivePath = dataPath / kLegacyArchive;
    if (!std::filesystem::exists(archivePath, ec)) return;
    auto bytes = platform::readFile(archivePath);
    if (!bytes) return;
    // Stays null when deciphering, unarchiving or decoding the root fails. importLegacy answers
    // true for null as long as there is a store, and that is how an undecodable archive gets
    // removed.
    json dict;
    if (auto plain = qv_AESDecryptWithKey(*bytes, getAESKey())) {
        if (auto archive = platform::KeyedUnarchiver::fromData(*plain)) {
            if (auto root = archive->decodeRootObject()) dict = std::move(*root);
        }
    }
    if (importLegacy(dict)) std::filesystem::remove(archivePath, ec);
}
