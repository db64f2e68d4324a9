#pragma once
// The two reflection functions of the JSON codecs, over the model
// descriptors of RpcModel.hpp.
#include <string>

#include "APSecSecuritySDK/Sources/rpc/RpcModel.hpp"

namespace apsec {

class DTJsonHelperMXXTIY {
public:
    // The property's type string, at most 63 characters: "q", "B", ...,
    // `@"ClassName"`, or "@".
    static std::string typeStringForProperty(const RpcPropertyDescriptor& property);
    // The class name answered by "<property>ElementClass" of the object's
    // class: the property's element class when it declares one. A class
    // that does not answer is logged and gives "".
    static std::string elementClassForContainer(const RpcPropertyDescriptor& property,
                                                const platform::Object& object);
};

}  // namespace apsec
