/*
 * Converts JSON values and KeyedCoding objects to and from keyed archives: binary property lists
 * with one flat object table whose entries refer to each other by index. The archiver walks a
 * value depth first, appends each part to the table, and finish wraps the table with a reference
 * to the root. The unarchiver parses the list once into a Shared block, which the decoders made
 * for nested objects hold too, and follows references on demand. Decoding goes back and forth
 * between decode, which follows an index, and decodeValue, which turns an entry into JSON. A Walk
 * carries the current path and the running totals through that recursion.
 */
#include "platform/KeyedArchive.hpp"

#include <atomic>

namespace platform {

namespace {
constexpr int kArchiveMaxDepth = 64;
// Read by spend for every decoded value in the process; atomic, so the test setter can change it
// while another thread decodes.
std::atomic<std::uint64_t> g_maxDecodedValues{KeyedUnarchiver::kMaxDecodedValues};
}  // namespace

// ---- Archiver ----

struct KeyedArchiver::State {
    // Entry 0 is the null marker, so a reference to 0 means null when writing and when reading,
    // and the first real object gets index 1.
    PlistArray objects{PlistValue("$null")};
    std::map<std::string, std::uint64_t> classes;  // class name -> object index
    PlistDict* current = nullptr;                  // the object being encoded
    int depth = 0;
    bool failed = false;

    // Returns the table index of a class entry, adding it on first use. The names run from the
    // class itself up to NSObject, which is appended when absent: {"NSArray"} is written as
    // NSArray, NSObject.
    std::uint64_t classRef(std::vector<std::string> hierarchy) {
        if (hierarchy.empty()) hierarchy.push_back("NSObject");
        if (hierarchy.back() != "NSObject") hierarchy.push_back("NSObject");
        // The lookup uses the first name alone, so a later hierarchy that starts with the same
        // name reuses the entry already made.
        auto it = classes.find(hierarchy.front());
        if (it != classes.end()) return it->second;
        PlistArray names;
        for (auto& h : hierarchy) names.emplace_back(h);
        PlistDict cls{{"$classname", PlistValue(hierarchy.front())}, {"$classes", PlistValue(std::move(names))}};
        objects.emplace_back(std::move(cls));
        classes[hierarchy.front()] = objects.size() - 1;
        return objects.size() - 1;
    }

    // Claims a place for a container before its children are added. The index stays right while
    // the recursion appends to the table, and the caller fills the entry in afterwards.
    std::uint64_t reserve() {
        objects.emplace_back();
        return objects.size() - 1;
    }

    // Adds a JSON value to the object table; the answer is its index.
    std::uint64_t add(const nlohmann::json& v) {
        // The root is level 1, so level 64 is accepted and level 65 marks the whole archive as
        // failed. The counter is shared with the KeyedCoding overload, so mixed nesting adds up.
        if (++depth > kArchiveMaxDepth) {
            failed = true;
            --depth;
            return 0;
        }
        std::uint64_t index = 0;
        switch (v.type()) {
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded:
            index = 0;
            break;
        case nlohmann::json::value_t::array: {
            // For ["a","a"] in a new archiver the array takes index 1, the strings 2 and 3, and
            // the class entry 4. Equal values are not shared; each gets its own entry.
            index = reserve();
            PlistArray refs;
            for (const auto& item : v) refs.emplace_back(PlistUID{add(item)});
            auto cls = classRef({"NSArray"});
            objects[index] = PlistValue(PlistDict{{"NS.objects", PlistValue(std::move(refs))}, {"$class", PlistValue(PlistUID{cls})}});
            break;
        }
        case nlohmann::json::value_t::object: {
            // An object whose only member is a numeric "$date" stands for a date, the same form
            // decodeValue gives back. With a second member, or a string as the value, it is
            // archived as an ordinary dictionary.
            if (v.size() == 1 && v.contains("$date") && v["$date"].is_number()) {
                index = reserve();
                auto cls = classRef({"NSDate"});
                objects[index] = PlistValue(PlistDict{{"NS.time", PlistValue(v["$date"].get<double>())}, {"$class", PlistValue(PlistUID{cls})}});
                break;
            }
            index = reserve();
            PlistArray keys, values;
            for (auto it = v.begin(); it != v.end(); ++it) {
                // Keys are table entries as well, and keys and values are appended in pairs
                // because the reader matches them by position.
                keys.emplace_back(PlistUID{add(nlohmann::json(it.key()))});
                values.emplace_back(PlistUID{add(it.value())});
            }
            auto cls = classRef({"NSDictionary"});
            objects[index] = PlistValue(PlistDict{{"NS.keys", PlistValue(std::move(keys))},
                                                  {"NS.objects", PlistValue(std::move(values))},
                                                  {"$class", PlistValue(PlistUID{cls})}});
            break;
        }
        default: {
            auto plain = plistFromJSON(v);
            // A value with no property list form spoils the whole archive rather than leaving a
            // gap in it.
            if (!plain) {
                failed = true;
                break;
            }
            objects.push_back(std::move(*plain));
            index = objects.size() - 1;
            break;
        }
        }
        --depth;
        return index;
    }

    std::uint64_t add(const KeyedCoding& object, KeyedArchiver& owner) {
        if (++depth > kArchiveMaxDepth) {
            failed = true;
            --depth;
            return 0;
        }
        std::uint64_t index = reserve();
        PlistDict fields;
        // encodeWithCoder can encode further objects through the same owner, which comes back into
        // this method. Saving `current` and restoring it makes the outer object's later fields
        // land in its own dictionary.
        PlistDict* saved = current;
        current = &fields;
        object.encodeWithCoder(owner);
        current = saved;
        // Written after the object's own fields, so it replaces anything the object stored under
        // "$class".
        fields["$class"] = PlistValue(PlistUID{classRef(object.archiveClassHierarchy())});
        objects[index] = PlistValue(std::move(fields));
        --depth;
        return index;
    }

    void set(const std::string& key, PlistValue v) {
        // Fields can be set only while an object is being encoded; outside encodeWithCoder there
        // is no dictionary to take them, and the archive fails.
        if (!current) {
            failed = true;
            return;
        }
        (*current)[key] = std::move(v);
    }

    std::optional<std::vector<std::uint8_t>> finish(std::uint64_t root) {
        // Failures deep in the recursion only set the flag and return index 0, so this is where
        // they reach the caller.
        if (failed) return std::nullopt;
        PlistDict archive{{"$archiver", PlistValue("NSKeyedArchiver")},
                          {"$version", PlistValue(100000)},
                          {"$top", PlistValue(PlistDict{{"root", PlistValue(PlistUID{root})}})},
                          {"$objects", PlistValue(std::move(objects))}};
        return writeBinaryPropertyList(PlistValue(std::move(archive)));
    }
};

KeyedArchiver::KeyedArchiver() : s_(std::make_unique<State>()) {}
KeyedArchiver::~KeyedArchiver() = default;

void KeyedArchiver::encodeObject(const std::string& key, const nlohmann::json& value) {
    // A null value leaves the key out altogether, so containsValueForKey later answers false.
    // Nulls inside arrays and dictionaries are kept, as references to entry 0.
    if (value.is_null()) return;
    s_->set(key, PlistValue(PlistUID{s_->add(value)}));
}
void KeyedArchiver::encodeObject(const std::string& key, const KeyedCoding& object) {
    // The nested object is complete, and `current` is back on the enclosing one, before set stores
    // the reference.
    s_->set(key, PlistValue(PlistUID{s_->add(object, *this)}));
}
void KeyedArchiver::encodeBool(const std::string& key, bool value) { s_->set(key, PlistValue(value)); }
void KeyedArchiver::encodeInt32(const std::string& key, std::int32_t value) { s_->set(key, PlistValue(static_cast<std::int64_t>(value))); }
void KeyedArchiver::encodeInt64(const std::string& key, std::int64_t value) { s_->set(key, PlistValue(value)); }
void KeyedArchiver::encodeInteger(const std::string& key, std::int64_t value) { s_->set(key, PlistValue(value)); }
void KeyedArchiver::encodeDouble(const std::string& key, double value) { s_->set(key, PlistValue(value)); }

std::optional<std::vector<std::uint8_t>> KeyedArchiver::archivedData(const nlohmann::json& root) {
    KeyedArchiver a;
    auto index = a.s_->add(root);
    return a.s_->finish(index);
}

std::optional<std::vector<std::uint8_t>> KeyedArchiver::archivedData(const KeyedCoding& root) {
    KeyedArchiver a;
    auto index = a.s_->add(root, a);
    return a.s_->finish(index);
}

// ---- Unarchiver ----

// One decoding: the objects being decoded (to refuse cycles) and how much
// has been produced, since an object referenced many times is decoded, and
// copied, once per reference.
struct Walk : std::vector<std::uint64_t> {
    using std::vector<std::uint64_t>::vector;
    // Both totals only grow during a decoding, while the path shrinks again as each object is
    // finished.
    std::uint64_t nodes = 0;
    std::uint64_t bytes = 0;
};

// The parsed archive, held jointly by an unarchiver and the decoders it hands out. `objects`
// points into `archive`, so `archive` must not be replaced once that pointer is set.
struct KeyedUnarchiver::Shared {
    PlistValue archive;
    const PlistArray* objects = nullptr;
    std::uint64_t inputSize = 0;

    // 16 MiB of payload allowed on top of the part that grows with the input.
    static constexpr std::uint64_t kByteSlack = 16ull << 20;
    // Counts one decoded value of `bytes` payload; false once over budget.
    bool spend(Walk& walk, std::uint64_t bytes) const {
        walk.nodes += 1;
        walk.bytes += bytes;
        // A 1000-byte input may produce 16777216 + 2000 payload bytes. The value count is needed
        // as well, because ten nested arrays with ten references each to the next give ten billion
        // leaves from very few entries and hardly any payload.
        return walk.nodes <= g_maxDecodedValues && walk.bytes <= kByteSlack + 2 * inputSize;
    }

    const PlistValue* at(std::uint64_t index) const {
        if (!objects || index >= objects->size()) return nullptr;
        return &(*objects)[index];
    }

    // Class name of a keyed object, "" when it has none, nullopt when broken.
    std::optional<std::string> classNameOf(const PlistDict& obj) const {
        auto it = obj.find("$class");
        if (it == obj.end()) return std::string();
        auto uid = it->second.uid();
        if (!uid) return std::nullopt;
        auto cls = at(uid->value);
        if (!cls || !cls->dict()) return std::nullopt;
        auto name = cls->dict()->find("$classname");
        if (name == cls->dict()->end() || !name->second.string()) return std::nullopt;
        return *name->second.string();
    }

    // A value may be a reference into the table or stored in place; both are accepted wherever a
    // child is expected.
    std::optional<nlohmann::json> resolve(const PlistValue& v, Walk& path) const {
        if (auto uid = v.uid()) return decode(uid->value, path);
        return decodeValue(v, path);
    }

    std::optional<nlohmann::json> decode(std::uint64_t index, Walk& path) const {
        if (index == 0) return nlohmann::json();  // $null
        auto obj = at(index);
        if (!obj) return std::nullopt;
        // The path holds one index per open reference, so this limit of 64 matches the one used
        // when archiving.
        if (path.size() >= static_cast<std::size_t>(kArchiveMaxDepth)) return std::nullopt;
        for (auto p : path)
            if (p == index) return std::nullopt;  // a cycle
        path.push_back(index);
        auto out = decodeValue(*obj, path);
        // Only objects still being decoded stay on the path, so two siblings may refer to the same
        // entry without being taken for a cycle.
        path.pop_back();
        return out;
    }

    // Decodes the list stored under `key`. One broken element fails the whole list, since dropping
    // it would shift the others and pair dictionary keys with the wrong values.
    std::optional<nlohmann::json> refsArray(const PlistDict& d, const char* key, Walk& path) const {
        auto it = d.find(key);
        if (it == d.end() || !it->second.array()) return std::nullopt;
        auto out = nlohmann::json::array();
        for (const auto& item : *it->second.array()) {
            auto v = resolve(item, path);
            if (!v) return std::nullopt;
            out.push_back(std::move(*v));
        }
        return out;
    }

    std::optional<nlohmann::json> decodeValue(const PlistValue& v, Walk& path) const {
        // Only strings and data carry payload; other kinds count as one value of zero bytes.
        std::uint64_t payload = v.string() ? v.string()->size() : v.data() ? v.data()->size() : 0;
        if (!spend(path, payload)) return std::nullopt;
        auto d = v.dict();
        if (!d) {
            if (v.array()) return std::nullopt;  // arrays only appear inside NS.* keys
            if (v.isString() && *v.string() == "$null") return nlohmann::json();
            return plistToJSON(v);
        }
        auto cls = classNameOf(*d);
        // A broken class reference fails the decoding, while an entry without a class goes on with
        // an empty name and ends as a plain object below.
        if (!cls) return std::nullopt;
        const std::string& name = *cls;
        if (name == "NSDictionary" || name == "NSMutableDictionary") {
            auto keys = refsArray(*d, "NS.keys", path);
            auto values = refsArray(*d, "NS.objects", path);
            if (!keys || !values || keys->size() != values->size()) return std::nullopt;
            auto out = nlohmann::json::object();
            for (std::size_t i = 0; i < keys->size(); ++i) {
                // Entries whose key is not a string are skipped, as JSON cannot hold them. When a
                // key appears twice, the later value wins.
                if (!(*keys)[i].is_string()) continue;
                out[(*keys)[i].get<std::string>()] = std::move((*values)[i]);
            }
            return out;
        }
        // Sets become arrays in their stored order, and the mutable kinds are not told apart, so
        // archiving the result again gives an NSArray.
        if (name == "NSArray" || name == "NSMutableArray" || name == "NSSet" || name == "NSMutableSet")
            return refsArray(*d, "NS.objects", path);
        if (name == "NSString" || name == "NSMutableString") {
            auto it = d->find("NS.string");
            // The text sits one level down and was not counted at the top of this method, so it is
            // charged here; such an object counts as two values.
            if (it == d->end() || !it->second.string() || !spend(path, it->second.string()->size())) return std::nullopt;
            return *it->second.string();
        }
        if (name == "NSData" || name == "NSMutableData") {
            auto it = d->find("NS.data");
            if (it == d->end() || !it->second.data() || !spend(path, it->second.data()->size())) return std::nullopt;
            return nlohmann::json::binary(*it->second.data());
        }
        if (name == "NSDate") {
            auto it = d->find("NS.time");
            if (it == d->end() || !it->second.real()) return std::nullopt;
            // The same one-member form that the archiver recognises as a date.
            return nlohmann::json{{"$date", *it->second.real()}};
        }
        // A custom object: its keys, references resolved.
        auto out = nlohmann::json::object();
        for (const auto& [k, item] : *d) {
            if (k == "$class") continue;
            auto value = resolve(item, path);
            if (!value) return std::nullopt;
            out[k] = std::move(*value);
        }
        // The class name goes under "$class" as text in place of the reference;
        // unarchiveStringDictionary uses it to refuse custom objects.
        if (!name.empty()) out["$class"] = name;
        return out;
    }
};

KeyedUnarchiver::KeyedUnarchiver(std::shared_ptr<const Shared> shared, std::uint64_t index)
    : shared_(std::move(shared)), index_(index) {}

void KeyedUnarchiver::setMaxDecodedValuesForTesting(std::uint64_t values) {
    // Zero brings back the built-in limit.
    g_maxDecodedValues = values ? values : kMaxDecodedValues;
}

std::optional<KeyedUnarchiver> KeyedUnarchiver::fromData(const std::uint8_t* data, std::size_t size) {
    auto value = parsePropertyListValue(data, size);
    if (!value || !value->dict()) return std::nullopt;
    auto shared = std::make_shared<Shared>();
    // The value is moved to its final place first; `root` and `objects` below refer to this copy,
    // not to the local one.
    shared->archive = std::move(*value);
    shared->inputSize = size;
    const PlistDict& root = *shared->archive.dict();
    auto archiver = root.find("$archiver");
    if (archiver == root.end() || !archiver->second.string() || *archiver->second.string() != "NSKeyedArchiver")
        return std::nullopt;
    auto objects = root.find("$objects");
    auto top = root.find("$top");
    if (objects == root.end() || !objects->second.array() || top == root.end() || !top->second.dict())
        return std::nullopt;
    shared->objects = objects->second.array();
    auto r = top->second.dict()->find("root");
    // The root must be a reference inside the table, so index_ is valid from the start. Other
    // references are checked when they are followed.
    if (r == top->second.dict()->end() || !r->second.uid() || r->second.uid()->value >= shared->objects->size())
        return std::nullopt;
    auto index = r->second.uid()->value;
    return KeyedUnarchiver(std::move(shared), index);
}

std::optional<nlohmann::json> KeyedUnarchiver::decodeRootObject() const {
    Walk path;
    return shared_->decode(index_, path);
}

// Gives an empty string both for an object without a class and for one whose class reference is
// broken.
std::string KeyedUnarchiver::className() const {
    auto obj = shared_->at(index_);
    if (!obj || !obj->dict()) return "";
    return shared_->classNameOf(*obj->dict()).value_or("");
}

// Returns the raw field without following a reference. The pointer leads into the shared archive
// and holds as long as that archive lives.
const PlistValue* KeyedUnarchiver::keyed(const std::string& key) const {
    auto obj = shared_->at(index_);
    if (!obj || !obj->dict()) return nullptr;
    auto it = obj->dict()->find(key);
    if (it == obj->dict()->end()) return nullptr;
    return &it->second;
}

bool KeyedUnarchiver::containsValueForKey(const std::string& key) const { return keyed(key) != nullptr; }

std::optional<nlohmann::json> KeyedUnarchiver::decodeObject(const std::string& key) const {
    auto v = keyed(key);
    if (!v) return std::nullopt;
    // The path starts with this object, so a field that leads back to it is refused as a cycle.
    Walk path{index_};
    auto out = shared_->resolve(*v, path);
    // A missing key, a broken value and a stored null all give the same empty answer.
    if (!out || out->is_null()) return std::nullopt;
    return out;
}

bool KeyedUnarchiver::decodeBool(const std::string& key) const {
    auto v = keyed(key);
    // A missing key reads as false here and as zero in the numeric readers; containsValueForKey
    // tells it from a stored value.
    return v && v->isNumber() ? v->boolean().value_or(false) : false;
}
std::int32_t KeyedUnarchiver::decodeInt32(const std::string& key) const {
    // Keeps the low 32 bits: a stored 4294967297 reads as 1.
    return static_cast<std::int32_t>(decodeInt64(key));
}
std::int64_t KeyedUnarchiver::decodeInt64(const std::string& key) const {
    auto v = keyed(key);
    return v && v->isNumber() ? v->integer().value_or(0) : 0;
}
std::int64_t KeyedUnarchiver::decodeInteger(const std::string& key) const { return decodeInt64(key); }
double KeyedUnarchiver::decodeDouble(const std::string& key) const {
    auto v = keyed(key);
    return v && v->isNumber() ? v->real().value_or(0) : 0;
}

std::optional<KeyedUnarchiver> KeyedUnarchiver::decoderForKey(const std::string& key) const {
    auto v = keyed(key);
    if (!v || !v->uid()) return std::nullopt;
    auto index = v->uid()->value;
    auto obj = shared_->at(index);
    // A null reference leads to entry 0, which is normally a string and not a dictionary, so it
    // gives no decoder. A field that refers straight back to its own object is refused too.
    if (!obj || !obj->dict() || index == index_) return std::nullopt;
    return KeyedUnarchiver(shared_, index);
}

std::optional<std::vector<std::uint8_t>> archiveStringDictionary(const std::map<std::string, std::string>& values) {
    auto dict = nlohmann::json::object();
    // The values are all strings, so even a lone "$date" key stays a dictionary entry and is not
    // taken for a date.
    for (const auto& [k, v] : values) dict[k] = v;
    return KeyedArchiver::archivedData(dict);
}

std::optional<std::map<std::string, std::string>> unarchiveStringDictionary(const std::uint8_t* data, std::size_t size) {
    auto u = KeyedUnarchiver::fromData(data, size);
    if (!u) return std::nullopt;
    auto root = u->decodeRootObject();
    // Arrays, plain values and custom objects are refused as a root.
    if (!root || !root->is_object() || root->contains("$class")) return std::nullopt;
    std::map<std::string, std::string> out;
    for (auto it = root->begin(); it != root->end(); ++it)
        if (it.value().is_string()) out[it.key()] = it.value().get<std::string>();
    return out;
}

}  // namespace platform
