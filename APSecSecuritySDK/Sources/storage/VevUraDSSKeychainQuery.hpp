#pragma once
// One generic-password keychain item, addressed by service, account and
// access group, with its value as bytes. Saves make the item accessible
// after first unlock, on this device only.
//
// Error objects: domain kErrorDomain, code = the keychain status, description
// from the status table (this application ships no localised table for it,
// so a description is its key text, e.g. "errSecItemNotFound").
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "APSecSecuritySDK/Sources/common/ComponentError.hpp"
#include "platform/Keychain.hpp"

namespace apsec {

class VevUraDSSKeychainQuery {
public:
    using Bytes = std::vector<std::uint8_t>;

    static constexpr const char* kErrorDomain = "com.alipay.vevurad.sskeychain";
    // Missing service, account or data.
    static constexpr platform::OSStatus kErrorBadArguments = -1001;

    std::optional<std::string> account;
    std::optional<std::string> service;
    std::optional<std::string> label;
    std::optional<std::string> accessGroup;
    std::optional<Bytes> passwordData;

    // The UTF-8 text of passwordData; none when there is no data, it is
    // empty, or it is not UTF-8.
    std::optional<std::string> password() const;
    // Stores the text's UTF-8 bytes; none clears the data.
    void setPassword(const std::optional<std::string>& text);

    // Class generic password, plus service, account and access group when set.
    nlohmann::json query() const;

    // Writes passwordData to the item: the existing item is updated in place
    // (data, label when set, accessibility), else a new one is added. A failed
    // write leaves the earlier value. Needs service, account and data.
    bool save(ComponentError* error);
    // Needs service and account.
    bool deleteItem(ComponentError* error);
    // Reads the item's data into passwordData (cleared first). False with the
    // error on any failure, a stored value that is not data included.
    bool fetch(ComponentError* error);
    // The attribute dictionaries of every matching item; none on failure.
    std::optional<nlohmann::json> fetchAll(ComponentError* error);

    // The error object of a status; none for success.
    static std::optional<ComponentError> errorWithCode(platform::OSStatus code);
};

}  // namespace apsec
