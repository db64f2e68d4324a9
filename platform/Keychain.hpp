#pragma once
// The keychain: generic-password items with attributes and value data, kept
// in a private file of the sandbox (mode 0600, replaced atomically on every
// change). The item functions take and give dictionaries keyed by the
// attribute constants below; data values are JSON binary.
//
// An item's identity is (service, account, access group); an absent one
// counts as empty. Queries match every attribute they name; value data and
// the return and match-limit options are not attributes.
#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace platform {

using OSStatus = std::int32_t;

inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecUnimplemented = -4;
inline constexpr OSStatus errSecIO = -36;
inline constexpr OSStatus errSecParam = -50;
inline constexpr OSStatus errSecAllocate = -108;
inline constexpr OSStatus errSecNotAvailable = -25291;
inline constexpr OSStatus errSecAuthFailed = -25293;
inline constexpr OSStatus errSecDuplicateItem = -25299;
inline constexpr OSStatus errSecItemNotFound = -25300;
inline constexpr OSStatus errSecInteractionNotAllowed = -25308;
inline constexpr OSStatus errSecDecode = -26275;

inline constexpr const char* kSecClass = "class";
inline constexpr const char* kSecClassGenericPassword = "genp";

inline constexpr const char* kSecAttrService = "svce";
inline constexpr const char* kSecAttrAccount = "acct";
inline constexpr const char* kSecAttrAccessGroup = "agrp";
inline constexpr const char* kSecAttrGeneric = "gena";
inline constexpr const char* kSecAttrLabel = "labl";
inline constexpr const char* kSecAttrDescription = "desc";
inline constexpr const char* kSecAttrComment = "icmt";
inline constexpr const char* kSecAttrCreator = "crtr";
inline constexpr const char* kSecAttrType = "type";
inline constexpr const char* kSecAttrAccessible = "pdmn";

inline constexpr const char* kSecAttrAccessibleWhenUnlocked = "ak";
inline constexpr const char* kSecAttrAccessibleWhenUnlockedThisDeviceOnly = "aku";
inline constexpr const char* kSecAttrAccessibleAfterFirstUnlock = "ck";
inline constexpr const char* kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly = "cku";

inline constexpr const char* kSecValueData = "v_Data";
inline constexpr const char* kSecReturnData = "r_Data";
inline constexpr const char* kSecReturnAttributes = "r_Attributes";
inline constexpr const char* kSecMatchLimit = "m_Limit";
inline constexpr const char* kSecMatchLimitOne = "m_LimitOne";
inline constexpr const char* kSecMatchLimitAll = "m_LimitAll";

// Adds one item. `result`, when given and the attributes ask for a return,
// receives the new item as `SecItemCopyMatching` would give it.
OSStatus SecItemAdd(const nlohmann::json& attributes, nlohmann::json* result = nullptr);
// Finds items. With kSecReturnData only, the result is the data; with
// kSecReturnAttributes, a dictionary of the attributes (plus kSecValueData
// when data is asked too); with kSecMatchLimitAll, an array of those. Without
// a return option the result is null.
OSStatus SecItemCopyMatching(const nlohmann::json& query, nlohmann::json* result = nullptr);
// Changes every matching item; the update may not name the class or options.
OSStatus SecItemUpdate(const nlohmann::json& query, const nlohmann::json& attributesToUpdate);
// Deletes every matching item.
OSStatus SecItemDelete(const nlohmann::json& query);

class Keychain {
public:
    static Keychain& shared();

    OSStatus add(const nlohmann::json& attributes, nlohmann::json* result);
    OSStatus copyMatching(const nlohmann::json& query, nlohmann::json* result);
    OSStatus update(const nlohmann::json& query, const nlohmann::json& attributesToUpdate);
    OSStatus remove(const nlohmann::json& query);

    // The file holding the items of the current sandbox.
    std::filesystem::path storePath() const;

    // Test handles.
    // The next `count` item operations answer `status` and change nothing.
    void failNextOperations(int count, OSStatus status);
    // The next `count` writes of the store fail as a full disk would.
    void failNextWrites(int count);
    // Forgets what is in memory; the next operation reads the file again.
    void reload();
    std::size_t itemCount();
    // Changes written to the store so far (adds, updates and deletes that
    // reached the file); failed and refused operations are not counted.
    std::size_t writeCount();

private:
    Keychain();
    struct State;
    State* state_;  // lives as long as the process
};

}  // namespace platform
