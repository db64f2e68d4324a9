/*
 * Makes log texts out of message objects and URLs. The class name loses its namespaces, and the
 * token in a URL is masked before the text is cut.
 */
#include "connectors/wechat/WXSupport.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

namespace wechat {

std::string wxClassName(const platform::Object* object) {
    if (!object) return "(null)";
    // Dereferencing inside typeid asks for the object's own class, not for the pointer's static
    // type.
    const char* mangled = typeid(*object).name();
    int status = 0;
    char* plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = (status == 0 && plain) ? plain : mangled;
    // The demangler allocates its result with malloc; the name was copied above, and freeing null
    // is harmless.
    std::free(plain);
    auto colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

std::string wxLoggedURL(const std::string& url) {
    static const std::string key = "wechat_auth_token=";
    std::string out = url;
    std::size_t pos = 0;
    while ((pos = out.find(key, pos)) != std::string::npos) {
        std::size_t start = pos + key.size();
        std::size_t end = out.find_first_of("&#", start);
        if (end == std::string::npos) end = out.size();
        out.replace(start, end - start, "***");
        // Searching goes on behind the three stars, so a value just masked is not scanned again
        // and the loop ends.
        pos = start + 3;
    }
    if (out.size() > 200) out.resize(200);
    return out;
}

}  // namespace wechat
