#pragma once
// Typed numbers: a result type or parameter that names a boolean, byte,
// character, short, integer, long, float or double. Each wraps one platform
// number in `number`; the eight subclasses build an instance from a number
// or a numeric string (anything else, nil included, gives nullptr) and are
// registered with the object runtime under their names, so a result type
// can name them. The encoder writes a typed number bare in arrays and
// properties and as {"number":...} as a dictionary value.
#include <cstdint>
#include <memory>
#include <string>

#include "APSecSecuritySDK/Sources/rpc/RpcValue.hpp"
#include "platform/ObjectRuntime.hpp"

namespace apsec {

class DTNumberMXXTIY : public platform::Object {
public:
    RpcNumber number;

    // Registers the family (and its "number" property) once; the decoder and
    // encoder call it, callers that name the classes first may too.
    static void registerClasses();

    // A new instance of the named class of the family wrapping `n`.
    static std::shared_ptr<DTNumberMXXTIY> make(const std::string& className, RpcNumber n);

    static std::shared_ptr<DTNumberMXXTIY> initWithChar(signed char v);
    static std::shared_ptr<DTNumberMXXTIY> initWithUnsignedChar(unsigned char v);
    static std::shared_ptr<DTNumberMXXTIY> initWithShort(short v);
    static std::shared_ptr<DTNumberMXXTIY> initWithUnsignedShort(unsigned short v);
    static std::shared_ptr<DTNumberMXXTIY> initWithInt(int v);
    static std::shared_ptr<DTNumberMXXTIY> initWithUnsignedInt(unsigned int v);
    static std::shared_ptr<DTNumberMXXTIY> initWithLong(long v);
    static std::shared_ptr<DTNumberMXXTIY> initWithUnsignedLong(unsigned long v);
    static std::shared_ptr<DTNumberMXXTIY> initWithLongLong(long long v);
    static std::shared_ptr<DTNumberMXXTIY> initWithUnsignedLongLong(unsigned long long v);
    static std::shared_ptr<DTNumberMXXTIY> initWithFloat(float v);
    static std::shared_ptr<DTNumberMXXTIY> initWithDouble(double v);
    static std::shared_ptr<DTNumberMXXTIY> initWithBool(bool v);
    static std::shared_ptr<DTNumberMXXTIY> initWithInteger(long v) { return initWithLong(v); }
    static std::shared_ptr<DTNumberMXXTIY> initWithUnsignedInteger(unsigned long v) { return initWithUnsignedLong(v); }

    signed char charValue() const { return static_cast<signed char>(number.longLongValue()); }
    unsigned char unsignedCharValue() const { return static_cast<unsigned char>(number.longLongValue()); }
    short shortValue() const { return static_cast<short>(number.longLongValue()); }
    unsigned short unsignedShortValue() const { return static_cast<unsigned short>(number.longLongValue()); }
    int intValue() const { return number.intValue(); }
    unsigned int unsignedIntValue() const { return static_cast<unsigned int>(number.unsignedLongLongValue()); }
    long longValue() const { return static_cast<long>(number.longLongValue()); }
    unsigned long unsignedLongValue() const { return static_cast<unsigned long>(number.unsignedLongLongValue()); }
    long long longLongValue() const { return number.longLongValue(); }
    unsigned long long unsignedLongLongValue() const { return number.unsignedLongLongValue(); }
    float floatValue() const { return number.floatValue(); }
    double doubleValue() const { return number.doubleValue(); }
    bool boolValue() const { return number.boolValue(); }
    long integerValue() const { return longValue(); }
    unsigned long unsignedIntegerValue() const { return unsignedLongValue(); }
    std::string stringValue() const { return number.stringValue(); }
    std::string description() const { return number.description(); }

    int compare(const DTNumberMXXTIY& other) const { return number.compare(other.number); }
    bool isEqualToNumber(const DTNumberMXXTIY& other) const { return number == other.number; }
    bool isEqual(const RpcValue& other) const;
};

// Each builds from a number or numeric string: the boolean value, the
// integer value as the class's width (wrapping), the 64-bit value exactly,
// or the floating value.
struct DTBooleanMXXTIY : DTNumberMXXTIY {
    static std::shared_ptr<DTNumberMXXTIY> booleanWithObject(const RpcValue& v);
};
struct DTByteMXXTIY : DTNumberMXXTIY {
    static std::shared_ptr<DTNumberMXXTIY> byteWithObject(const RpcValue& v);
};
struct DTCharacterMXXTIY : DTNumberMXXTIY {
    static std::shared_ptr<DTNumberMXXTIY> characterWithObject(const RpcValue& v);
};
struct DTShortMXXTIY : DTNumberMXXTIY {
    static std::shared_ptr<DTNumberMXXTIY> shortWithObject(const RpcValue& v);
};
struct DTIntegerMXXTIY : DTNumberMXXTIY {
    static std::shared_ptr<DTNumberMXXTIY> integerWithObject(const RpcValue& v);
};
struct DTLongMXXTIY : DTNumberMXXTIY {
    static std::shared_ptr<DTNumberMXXTIY> longWithObject(const RpcValue& v);
};
struct DTFloatMXXTIY : DTNumberMXXTIY {
    static std::shared_ptr<DTNumberMXXTIY> floatWithObject(const RpcValue& v);
};
struct DTDoubleMXXTIY : DTNumberMXXTIY {
    static std::shared_ptr<DTNumberMXXTIY> doubleWithObject(const RpcValue& v);
};

}  // namespace apsec
