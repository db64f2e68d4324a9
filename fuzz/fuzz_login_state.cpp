// Saved login state of the login services, as it is read back at start:
// deciphered, unarchived, then each service takes the fields it knows, and
// answers and writes them again. The input is read two ways: as the file on
// disk (under each service's key), and as the archive inside a well-formed
// file (enciphered here first, so that mutations reach the archive reader
// and the field checks).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/QVAESExtensions.hpp"
#include "plugins/commerce/login/PGAppleOauth.hpp"
#include "plugins/commerce/login/PGOauth.hpp"
#include "plugins/commerce/login/PGWXOauth.hpp"

namespace fuzz_login_state {

// A service takes the saved dictionary; its answer and its state to save
// must stay printable and sealable.
template <class Service>
void takeAndWriteBack(const nlohmann::json& saved, const std::string& key) {
    auto service = std::make_shared<Service>();
    service->takeSavedDict(saved);
    (void)service->getOauthInfo().dump();
    auto dict = service->getSaveDict();
    if (!dict || !dict->is_object()) __builtin_trap();
    if (auto sealed = PGOauth::sealState(*dict, key)) (void)PGOauth::openState(*sealed, key);
}

void readAsService(const std::vector<std::uint8_t>& file) {
    if (auto saved = PGOauth::openState(file, "tessbrindle")) takeAndWriteBack<PGWXOauth>(*saved, "tessbrindle");
    if (auto saved = PGOauth::openState(file, "quillmorna")) takeAndWriteBack<PGAppleOauth>(*saved, "quillmorna");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> input(data, data + size);
    readAsService(input);
    for (const char* key : {"tessbrindle", "quillmorna"})
        if (auto sealed = qv_AESEncryptWithKey(input, key)) readAsService(*sealed);
    return 0;
}

}  // namespace fuzz_login_state
