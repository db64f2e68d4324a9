/*
 * Keeps generic-password items as JSON objects in memory and mirrors them to a CBOR file in the
 * current sandbox. An item operation checks its dictionaries, takes the lock, lets a planned
 * failure answer first, loads the store if needed and then works on the item list. The changing
 * operations build a complete new list and pass it to commit, which makes it current only after
 * the file is written, so a failed write leaves the items in memory as they were. The SecItem
 * functions at the end forward to the shared instance.
 */
#include "platform/Keychain.hpp"

#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/FileUtil.hpp"
#include "platform/NestingDepth.hpp"
#include "platform/Sandbox.hpp"
#include "platform/StoreNotices.hpp"

namespace platform {

using nlohmann::json;

namespace {

const std::set<std::string>& attributeKeys() {
    // Built on first use, so the order of static initialisation does not matter. A key outside
    // this set is refused unless it is the class, the value data or an option.
    static const std::set<std::string> keys{kSecAttrService, kSecAttrAccount,     kSecAttrAccessGroup,
                                            kSecAttrGeneric, kSecAttrLabel,       kSecAttrDescription,
                                            kSecAttrComment, kSecAttrCreator,     kSecAttrType,
                                            kSecAttrAccessible};
    return keys;
}

bool isAttribute(const std::string& key) { return attributeKeys().count(key) != 0; }

// Arrays, objects and null are refused, so add and update can store only single values.
bool validAttributeValue(const json& v) { return v.is_string() || v.is_binary() || v.is_number() || v.is_boolean(); }

bool isGenericPasswordClass(const json& dict) {
    auto it = dict.find(kSecClass);
    return it != dict.end() && it->is_string() && it->get<std::string>() == kSecClassGenericPassword;
}

// What the caller wants back. The defaults stand when a query names no option: nothing returned,
// and only the first match looked at.
struct Options {
    bool returnData = false;
    bool returnAttributes = false;
    bool all = false;
};

// Checks a query or an attribute set: known keys only, values of the right
// kind. Fills `options` from the option keys.
bool parseDictionary(const json& dict, bool allowData, Options& options) {
    if (!dict.is_object() || !isGenericPasswordClass(dict)) return false;
    for (auto it = dict.begin(); it != dict.end(); ++it) {
        const std::string& key = it.key();
        if (key == kSecClass) continue;
        if (key == kSecValueData) {
            if (!allowData || !it->is_binary()) return false;
        } else if (key == kSecReturnData || key == kSecReturnAttributes) {
            if (!it->is_boolean()) return false;
            (key == kSecReturnData ? options.returnData : options.returnAttributes) = it->get<bool>();
        } else if (key == kSecMatchLimit) {
            if (!it->is_string()) return false;
            const auto& limit = it->get_ref<const std::string&>();
            // Naming the limit-one value changes nothing, since one is the default; other strings
            // are refused.
            if (limit == kSecMatchLimitAll) options.all = true;
            else if (limit != kSecMatchLimitOne) return false;
        } else if (isAttribute(key)) {
            if (!validAttributeValue(*it)) return false;
        } else {
            return false;
        }
    }
    return true;
}

json identityPart(const json& item, const char* key) {
    auto it = item.find(key);
    return it == item.end() ? json("") : *it;
}

// Two items that both lack an account but share service and access group are the same identity.
// Other attributes do not count, so a different label alone does not make a second item possible.
bool sameIdentity(const json& a, const json& b) {
    for (const char* key : {kSecAttrService, kSecAttrAccount, kSecAttrAccessGroup})
        if (identityPart(a, key) != identityPart(b, key)) return false;
    return true;
}

// The class, data and option keys are skipped, so a query that names no attribute matches every
// item, and remove with such a query empties the store. The JSON kind counts too: the string "5"
// does not match the number 5.
bool matches(const json& item, const json& query) {
    for (auto it = query.begin(); it != query.end(); ++it) {
        if (!isAttribute(it.key())) continue;
        auto found = item.find(it.key());
        if (found == item.end() || *found != *it) return false;
    }
    return true;
}

json present(const json& item, const Options& options) {
    if (!options.returnAttributes) {
        if (!options.returnData) return nullptr;
        auto data = item.find(kSecValueData);
        // An item stored without value data gives empty binary, so a request for data still
        // answers with the binary kind.
        return data != item.end() ? *data : json::binary({});
    }
    json out = json::object();
    out[kSecClass] = kSecClassGenericPassword;
    for (auto it = item.begin(); it != item.end(); ++it)
        if (it.key() != kSecValueData || options.returnData) out[it.key()] = *it;
    if (options.returnData && !out.contains(kSecValueData)) out[kSecValueData] = json::binary({});
    return out;
}

}  // namespace

namespace {

// Items nest three deep (the store, its item list, an item); the reader
// recurses once per level, so a store nested past this reads as unreadable
// before the reader sees it.
constexpr std::size_t kStoreMaxDepth = 64;

// An unreadable store and an empty one both return an empty list; `ok` tells them apart, and
// ensureLoaded moves the file aside only for the first. Entries that are not objects are dropped
// without making the store unreadable.
std::vector<json> decodeStore(const std::vector<std::uint8_t>& bytes, bool& ok) {
    ok = false;
    if (cborNestsDeeperThan(bytes, kStoreMaxDepth)) return {};
    json root;
    // The reader throws for a few damaged forms (a size past what memory can
    // hold) even when asked not to: those read as an unreadable store too.
    try {
        // The flags require the whole input to be used up and turn a parse error into a discarded
        // value, which the object test below then rejects.
        root = json::from_cbor(bytes, true, false);
    } catch (const json::exception&) {
        return {};
    }
    if (!root.is_object()) return {};
    auto items = root.find("items");
    if (items == root.end() || !items->is_array()) return {};
    std::vector<json> out;
    for (const auto& item : *items)
        if (item.is_object()) out.push_back(item);
    ok = true;
    return out;
}

}  // namespace

// The methods here take no lock themselves: the Keychain methods that use the state hold `mutex`
// first, and one thread may not lock a std::mutex twice.
struct Keychain::State {
    std::mutex mutex;
    std::vector<json> items;
    std::filesystem::path loadedFrom;
    bool loaded = false;
    int failOps = 0;
    OSStatus failStatus = errSecSuccess;
    int failWrites = 0;
    std::size_t writes = 0;

    // Reads the store of the current sandbox; a sandbox that changed since
    // the last load (another root) has its own items.
    void ensureLoaded(const std::filesystem::path& path) {
        if (loaded && loadedFrom == path) return;
        items.clear();
        loadedFrom = path;
        // Set before the read, so a missing file counts as loaded and empty. The file is looked
        // for again only after reload or a change of path.
        loaded = true;
        auto bytes = readFile(path);
        if (!bytes) return;
        bool ok = false;
        items = decodeStore(*bytes, ok);
        if (!ok) {
            // Keep the unreadable file aside rather than overwrite it on the
            // next change, beside any copy kept before.
            setStoreAside(path, {.suffix = ".unreadable"});
            items.clear();
        }
    }

    bool injected(OSStatus& status) {
        // Uses up one planned failure. Callers ask after checking their dictionaries, so a
        // malformed query answers errSecParam and leaves the count alone: with failOps at 2, the
        // next two well-formed operations fail and the third goes ahead.
        if (failOps <= 0) return false;
        --failOps;
        status = failStatus;
        return true;
    }

    // Writes `next` and makes it current only when the write succeeded.
    OSStatus commit(std::vector<json> next) {
        if (failWrites > 0) {
            // Returns before the file is touched, so neither `items` nor `writes` changes.
            --failWrites;
            return errSecIO;
        }
        json root = json::object();
        root["version"] = 1;
        root["items"] = json::array();
        for (const auto& item : next) root["items"].push_back(item);
        std::error_code ec;
        // `ec` only keeps this call from throwing on a file system error; success is judged by the
        // write below.
        std::filesystem::create_directories(loadedFrom.parent_path(), ec);
        if (!writeFileAtomically(loadedFrom, json::to_cbor(root),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write))
            return errSecIO;
        items = std::move(next);
        ++writes;
        return errSecSuccess;
    }
};

Keychain& Keychain::shared() {
    // Allocated on the heap and not deleted, so static destructors that run at exit can still use
    // it.
    static Keychain* keychain = new Keychain();
    return *keychain;
}

Keychain::Keychain() : state_(new State()) {}

std::filesystem::path Keychain::storePath() const { return Sandbox::shared().privateStore() / "keychain.db"; }

OSStatus Keychain::add(const json& attributes, json* result) {
    Options options;
    // Adding makes one item, so a match limit of all is refused as a bad parameter.
    if (!parseDictionary(attributes, true, options) || options.all) return errSecParam;
    std::lock_guard lock(state_->mutex);
    OSStatus status;
    if (state_->injected(status)) return status;
    state_->ensureLoaded(storePath());
    json item = json::object();
    // Keeps the attributes and the value data only. The class and the return options stay out of
    // the store, and present puts the class back.
    for (auto it = attributes.begin(); it != attributes.end(); ++it)
        if (isAttribute(it.key()) || it.key() == kSecValueData) item[it.key()] = *it;
    // Filled in before the item is stored, so later queries can match the default and returned
    // attributes show it.
    if (!item.contains(kSecAttrAccessible)) item[kSecAttrAccessible] = kSecAttrAccessibleWhenUnlocked;
    for (const auto& existing : state_->items)
        if (sameIdentity(existing, item)) return errSecDuplicateItem;
    auto next = state_->items;
    next.push_back(item);
    status = state_->commit(std::move(next));
    if (status == errSecSuccess && result) *result = present(item, options);
    return status;
}

OSStatus Keychain::copyMatching(const json& query, json* result) {
    Options options;
    if (!parseDictionary(query, true, options)) return errSecParam;
    std::lock_guard lock(state_->mutex);
    OSStatus status;
    if (state_->injected(status)) return status;
    state_->ensureLoaded(storePath());
    json found = json::array();
    for (const auto& item : state_->items) {
        if (!matches(item, query)) continue;
        // Without a return option this appends null, which still counts as an entry, so an empty
        // list below means that nothing matched.
        found.push_back(present(item, options));
        if (!options.all) break;
    }
    if (found.empty()) return errSecItemNotFound;
    if (result) {
        if (!options.returnData && !options.returnAttributes) *result = nullptr;
        else *result = options.all ? found : found[0];
    }
    return errSecSuccess;
}

OSStatus Keychain::update(const json& query, const json& attributesToUpdate) {
    Options options;
    if (!parseDictionary(query, true, options)) return errSecParam;
    if (!attributesToUpdate.is_object()) return errSecParam;
    // The whole update is checked before any item is touched, so a bad key late in the dictionary
    // leaves nothing half changed.
    for (auto it = attributesToUpdate.begin(); it != attributesToUpdate.end(); ++it) {
        if (it.key() == kSecValueData) {
            if (!it->is_binary()) return errSecParam;
        } else if (!isAttribute(it.key()) || !validAttributeValue(*it)) {
            return errSecParam;
        }
    }
    std::lock_guard lock(state_->mutex);
    OSStatus status;
    if (state_->injected(status)) return status;
    state_->ensureLoaded(storePath());
    // Changes go to a copy, so the early returns below leave the current items as they were.
    auto next = state_->items;
    bool any = false;
    for (auto& item : next) {
        if (!matches(item, query)) continue;
        any = true;
        for (auto it = attributesToUpdate.begin(); it != attributesToUpdate.end(); ++it) item[it.key()] = *it;
    }
    if (!any) return errSecItemNotFound;
    // Identities are compared once all changes are in, because the update itself can create a
    // clash: if the query matches accounts "a" and "b" and the update sets the account to "c",
    // both become "c" and the call answers errSecDuplicateItem without writing.
    for (std::size_t i = 0; i < next.size(); ++i)
        for (std::size_t j = i + 1; j < next.size(); ++j)
            if (sameIdentity(next[i], next[j])) return errSecDuplicateItem;
    return state_->commit(std::move(next));
}

OSStatus Keychain::remove(const json& query) {
    Options options;
    if (!parseDictionary(query, true, options)) return errSecParam;
    std::lock_guard lock(state_->mutex);
    OSStatus status;
    if (state_->injected(status)) return status;
    state_->ensureLoaded(storePath());
    std::vector<json> next;
    for (const auto& item : state_->items)
        if (!matches(item, query)) next.push_back(item);
    // An unchanged size means nothing matched, and the file is not rewritten.
    if (next.size() == state_->items.size()) return errSecItemNotFound;
    return state_->commit(std::move(next));
}

void Keychain::failNextOperations(int count, OSStatus status) {
    std::lock_guard lock(state_->mutex);
    // A new count replaces what is left of an earlier one instead of adding to it; zero cancels
    // it.
    state_->failOps = count;
    state_->failStatus = status;
}

void Keychain::failNextWrites(int count) {
    std::lock_guard lock(state_->mutex);
    state_->failWrites = count;
}

void Keychain::reload() {
    std::lock_guard lock(state_->mutex);
    // Only the items are forgotten: the write count and the planned failures carry over.
    state_->loaded = false;
    state_->items.clear();
}

std::size_t Keychain::itemCount() {
    std::lock_guard lock(state_->mutex);
    // Loads the store as an operation would, but does not use up a planned failure.
    state_->ensureLoaded(storePath());
    return state_->items.size();
}

std::size_t Keychain::writeCount() {
    std::lock_guard lock(state_->mutex);
    return state_->writes;
}

OSStatus SecItemAdd(const json& attributes, json* result) { return Keychain::shared().add(attributes, result); }
OSStatus SecItemCopyMatching(const json& query, json* result) { return Keychain::shared().copyMatching(query, result); }
OSStatus SecItemUpdate(const json& query, const json& attributesToUpdate) {
    return Keychain::shared().update(query, attributesToUpdate);
}
OSStatus SecItemDelete(const json& query) { return Keychain::shared().remove(query); }

}  // namespace platform
