#pragma once
// Turns the `result` member of a gateway reply (already parsed, see
// parseJSONReply) into the typed object the call declares: a model class of
// RpcModel.hpp filled from a dictionary by property name, typed arrays and
// dictionaries, dates in milliseconds, typed numbers, scalars from numbers
// or numeric strings.
//
// Classes are named by text. "NSDictionary", "NSArray", "NSString", "NSDate"
// and "NSNumber" are the platform's value kinds; any other name is looked up
// in the object runtime, and a name that is not registered decodes to nil
// without an error. An element class of "" means none.
//
// Failures the caller must turn into an error raise RpcRaisedException: a
// dictionary member that decodes to nil, a dictionary class given something
// else ("NSClassCastExpcetion"), the null object for a model with a scalar
// property, a class that cannot make instances, unparsable text. Values of
// the wrong kind for a property never raise: the property stays unset.
//
// A string property (and an "NSString" result) takes a JSON string as it
// is and a number or boolean as its decimal text; an array, an object or
// null leave it unset (nil).
#include <memory>
#include <string>
#include <string_view>

#include "APSecSecuritySDK/Sources/rpc/RpcModel.hpp"
#include "APSecSecuritySDK/Sources/rpc/RpcValue.hpp"

namespace apsec {

class DTJsonDecoderMXXTIY {
public:
    static std::shared_ptr<DTJsonDecoderMXXTIY> decoder();

    // The RPC layer's entry: "B" names DTBooleanMXXTIY, `@"X"` names X, any
    // other text is the class name itself.
    RpcValue decodeWithClassName(const std::string& typeName, const std::string& elementClass,
                                 const RpcValue& json) const;
    RpcValue decodeWithClass(const std::string& className, const std::string& elementClass,
                             const RpcValue& json) const;
    // Parses UTF-8 JSON text first: no class or no text gives nil; text that
    // is not JSON (or nests too deep) is logged and raises.
    RpcValue decodeWithClassFromJSONString(const std::string& className, const std::string& elementClass,
                                           std::string_view text) const;

    RpcValue decodeArrayWithElementClass(const std::string& elementClass, const RpcValue& json) const;
    RpcValue decodeDictionaryWithElementClass(const std::string& elementClass, const RpcValue& json) const;
    RpcValue decodeObjectOfClass(const std::string& className, const RpcValue& json) const;
    void setupObject(platform::Object& object, const platform::ClassInfo* cls, const RpcValue& lookup) const;
    void setProperty(const RpcPropertyDescriptor& property, platform::Object& object, const RpcValue& lookup) const;
};

}  // namespace apsec
