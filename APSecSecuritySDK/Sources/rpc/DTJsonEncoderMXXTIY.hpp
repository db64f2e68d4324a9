#pragma once
// Writes the parameter array of a remote call as JSON text into one buffer:
// every value is written followed by ",", and the comma after the last
// member is removed when its container closes.
//
// Arrays and dictionaries (keys in their sorted order, escaped like
// strings) nest; strings escape the double quote, the backslash and every
// character below U+0020 (\b \t \n \f \r, others \u00XX), nothing else;
// numbers and typed numbers write their description (booleans 1 and 0);
// dates their milliseconds since 1970; the null object null. A model object
// is a JSON object of its declared properties, its superclasses' first,
// under their unchanged names; a property holding nil or the null object is
// left out. As a dictionary value a typed number is an object
// {"number":...}. Nothing is written for nil or for a date at the top level.
// Any other value (a bare string or number at the top level) writes "{}".
//
// One encoder serves one encoding.
#include <memory>
#include <string>

#include "APSecSecuritySDK/Sources/rpc/RpcModel.hpp"
#include "APSecSecuritySDK/Sources/rpc/RpcValue.hpp"

namespace apsec {

class DTJsonEncoderMXXTIY {
public:
    static std::shared_ptr<DTJsonEncoderMXXTIY> encoder();

    // Encodes into the buffer and returns all of it.
    std::string encodeObject(const RpcValue& value);
    // "isValid" gives "valid": a name of three or more characters of "is"
    // and an upper-case ASCII letter loses "is" and lower-cases the letter.
    // The encoder itself writes names unchanged.
    static std::string normalizePropertyName(const std::string& name);

    const std::string& JSONRepresentation() const { return out_; }

    void encodeArray(const RpcArray& array);
    void encodeDictionary(const RpcDictionary& dictionary);
    // Writes the object's properties declared by `cls` and its superclasses;
    // braces unless recursing.
    void encodeObjectOfClass(const platform::Object& object, const platform::ClassInfo* cls, bool recursive);
    // The string quoted and escaped, followed by ",".
    void jsonValueFrom(const std::string& text);

private:
    void writeEscaped(const std::string& text);
    void dropTrailingComma();
    // Values of the kinds every container writes the same way; false when
    // the kind is left to the caller.
    bool writeScalar(const RpcValue& value);

    std::string out_;
};

}  // namespace apsec
