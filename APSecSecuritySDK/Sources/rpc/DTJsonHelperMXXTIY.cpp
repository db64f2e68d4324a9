/*
 * Both functions answer from the property descriptor; the object passed to
 * elementClassForContainer supplies just the class name for the log line, and short type strings
 * pass through uncut.
 */
#include "APSecSecuritySDK/Sources/rpc/DTJsonHelperMXXTIY.hpp"

#include "APSecSecuritySDK/Sources/common/ComponentLog.hpp"

namespace apsec {

std::string DTJsonHelperMXXTIY::typeStringForProperty(const RpcPropertyDescriptor& property) {
    return property.type.substr(0, 63);
}

std::string DTJsonHelperMXXTIY::elementClassForContainer(const RpcPropertyDescriptor& property,
                                                        const platform::Object& object) {
    if (property.elementClass.empty()) {
        logLine("+[" + object.className() + " " + property.name +
                "ElementClass]: unrecognized selector sent to class");
        return {};
    }
    return property.elementClass;
}

}  // namespace apsec
