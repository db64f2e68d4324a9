/*
 * Creates typed numbers by class name through the object runtime. The ...WithObject functions read
 * a number or a string, convert the reading to the width or kind of their class, and pass it to
 * make, which registers the family if needed, creates the instance and stores the number. The
 * width is therefore applied once, at creation, and the stored value is an ordinary RpcNumber. The
 * initWith functions skip the reading step and create the base class itself.
 */
#include "APSecSecuritySDK/Sources/rpc/DTNumberMXXTIY.hpp"

#include <mutex>

#include "APSecSecuritySDK/Sources/rpc/RpcModel.hpp"
#include "platform/Numbers.hpp"

namespace apsec {

namespace {

template <class T>
void registerOne(platform::ObjectRuntime& rt, const char* name, const char* super) {
    rt.registerClassOf<T>(name, super);
}

// Readings of a number or a numeric string; nothing for other kinds.
std::optional<std::int64_t> integerOf(const RpcValue& v) {
    if (auto* n = v.asNumber()) return n->longLongValue();
    if (auto* s = v.asString()) return platform::leadingInteger(*s);
    return std::nullopt;
}

std::optional<double> doubleOf(const RpcValue& v) {
    if (auto* n = v.asNumber()) return n->doubleValue();
    if (auto* s = v.asString()) return textDoubleValue(*s);
    return std::nullopt;
}

}  // namespace

void DTNumberMXXTIY::registerClasses() {
    // Checked on every call rather than once, so that a runtime rolled back
    // by a test gets the classes again.
    static std::mutex* mutex = new std::mutex();
    // The lock spans the check and the registration, so two threads cannot both find the classes
    // missing and register them twice. The mutex is allocated and never freed, which keeps it
    // usable while static objects are being destroyed at exit.
    std::lock_guard lock(*mutex);
    auto& rt = platform::ObjectRuntime::shared();
    // The first and the last class registered below stand for the whole family. A class added
    // after DTDoubleMXXTIY would not be covered by this test.
    if (rt.classFromString("DTNumberMXXTIY") && rt.classFromString("DTDoubleMXXTIY")) return;
    {
        if (!rt.classFromString("NSObject")) rt.registerClass("NSObject");
        RpcPropertyDescriptor number;
        number.name = "number";
        number.type = "@\"NSNumber\"";
        // The downcast holds because this descriptor is registered for DTNumberMXXTIY, from which
        // the other typed numbers derive.
        number.get = [](const platform::Object& o) {
            return RpcValue(static_cast<const DTNumberMXXTIY&>(o).number);
        };
        number.set = [](platform::Object& o, const RpcValue& v) {
            // A value of another kind, a numeric string included, leaves the old number in place.
            if (auto* n = v.asNumber()) static_cast<DTNumberMXXTIY&>(o).number = *n;
        };
        RpcModelBuilder<DTNumberMXXTIY>("DTNumberMXXTIY").property(number).registerClass();
        // The subclasses name the base class as their superclass, so it is registered before them.
        // They declare no property of their own and rely on the inherited `number`.
        registerOne<DTBooleanMXXTIY>(rt, "DTBooleanMXXTIY", "DTNumberMXXTIY");
        registerOne<DTByteMXXTIY>(rt, "DTByteMXXTIY", "DTNumberMXXTIY");
        registerOne<DTCharacterMXXTIY>(rt, "DTCharacterMXXTIY", "DTNumberMXXTIY");
        registerOne<DTShortMXXTIY>(rt, "DTShortMXXTIY", "DTNumberMXXTIY");
        registerOne<DTIntegerMXXTIY>(rt, "DTIntegerMXXTIY", "DTNumberMXXTIY");
        registerOne<DTLongMXXTIY>(rt, "DTLongMXXTIY", "DTNumberMXXTIY");
        registerOne<DTFloatMXXTIY>(rt, "DTFloatMXXTIY", "DTNumberMXXTIY");
        registerOne<DTDoubleMXXTIY>(rt, "DTDoubleMXXTIY", "DTNumberMXXTIY");
    }
}

// Gives nullptr for an unknown class name, and also for a registered class outside the family,
// whose instance fails the cast.
std::shared_ptr<DTNumberMXXTIY> DTNumberMXXTIY::make(const std::string& className, RpcNumber n) {
    registerClasses();
    auto* cls = platform::classFromString(className);
    if (!cls) return nullptr;
    auto obj = std::dynamic_pointer_cast<DTNumberMXXTIY>(cls->createInstance());
    if (obj) obj->number = n;
    return obj;
}

std::shared_ptr<DTNumberMXXTIY> DTNumberMXXTIY::initWithChar(signed char v) { return make("DTNumberMXXTIY", RpcNumber::ofInt(v)); }
std::shared_ptr<DTNumberMXXTIY> DTNumberMXXTIY::initWithUnsignedChar(unsigned char v) { return make("DTNumberMXXTIY", RpcNumber::ofInt(v)); }
std::shared_ptr<DTNumberMXXTIY> DTNumberMXXTIY::initWithShort(short v) { return make("DTNumberMXXTIY", RpcNumber::ofInt(v)); }
std::shared_ptr<DTNumberMXXTIY> DTNumberMXXTIY::initWithUnsignedShort(unsigned short v) { return make("DTNumberMXXTIY", RpcNumber::ofInt(v)); }
std::shared_ptr<DTNumberMXXTIY> DTNumberMXXTIY::initWithInt(int v) { return make("DTNumberMXXTIY", RpcNumber::ofInt(v)); }
std::shared_ptr<DTNumberMXXTIY> DTNumberMXXTIY::initWithUnsignedInt(unsigned int v) { return make("DTNumberMXXTIY", RpcNumber::ofInt(v)); }
std::shared_ptr<DTNumberMXXTIY> DTNumberMXXTIY::initWithLong(long v) { return make("DTNumberMXXTIY", RpcNumber::ofInt(v)); }
// Unsigned 64-bit values go through ofUInt because those above 9223372036854775807 do not fit a
// signed 64-bit integer. An unsigned int does fit, so it can use ofInt.
std::shared_ptr<DTNumberMXXTIY> DTNumberMXXTIY::initWithUnsignedLong(unsigned long v) { return make("DTNumberMXXTIY", RpcNumber::ofUInt(v)); }
std::shared_ptr<DTNumberMXXTIY> DTNumberMXXTIY::initWithLongLong(long long v) { return make("DTNumberMXXTIY", RpcNumber::ofInt(v)); }
std::shared_ptr<DTNumberMXXTIY> DTNumberMXXTIY::initWithUnsignedLongLong(unsigned long long v) { return make("DTNumberMXXTIY", RpcNumber::ofUInt(v)); }
// Widening to double keeps the float's rounding: 0.1f is stored as about 0.10000000149.
std::shared_ptr<DTNumberMXXTIY> DTNumberMXXTIY::initWithFloat(float v) { return make("DTNumberMXXTIY", RpcNumber::ofDouble(v)); }
std::shared_ptr<DTNumberMXXTIY> DTNumberMXXTIY::initWithDouble(double v) { return make("DTNumberMXXTIY", RpcNumber::ofDouble(v)); }
std::shared_ptr<DTNumberMXXTIY> DTNumberMXXTIY::initWithBool(bool v) { return make("DTNumberMXXTIY", RpcNumber::ofBool(v)); }

// Compares values and not classes: a byte 5 equals a long 5 and a bare number 5, but not the
// string "5".
bool DTNumberMXXTIY::isEqual(const RpcValue& other) const {
    if (auto* n = other.asNumber()) return number == *n;
    if (auto t = other.as<DTNumberMXXTIY>()) return isEqualToNumber(*t);
    return false;
}

std::shared_ptr<DTNumberMXXTIY> DTBooleanMXXTIY::booleanWithObject(const RpcValue& v) {
    if (auto* n = v.asNumber()) return make("DTBooleanMXXTIY", RpcNumber::ofBool(n->boolValue()));
    // Text has its own boolean reading here and does not pass through integerOf.
    if (auto* s = v.asString()) return make("DTBooleanMXXTIY", RpcNumber::ofBool(textBoolValue(*s)));
    return nullptr;
}

std::shared_ptr<DTNumberMXXTIY> DTByteMXXTIY::byteWithObject(const RpcValue& v) {
    auto i = integerOf(v);
    // The test asks whether a reading exists, not whether it is nonzero, so 0 still gives an
    // instance. The cast is unsigned: 300 becomes 44 and -1 becomes 255.
    return i ? make("DTByteMXXTIY", RpcNumber::ofInt(static_cast<unsigned char>(*i))) : nullptr;
}

std::shared_ptr<DTNumberMXXTIY> DTCharacterMXXTIY::characterWithObject(const RpcValue& v) {
    auto i = integerOf(v);
    // Unsigned 16 bits: 65537 becomes 1 and -1 becomes 65535.
    return i ? make("DTCharacterMXXTIY", RpcNumber::ofInt(static_cast<unsigned short>(*i))) : nullptr;
}

std::shared_ptr<DTNumberMXXTIY> DTShortMXXTIY::shortWithObject(const RpcValue& v) {
    auto i = integerOf(v);
    // Signed 16 bits: 40000 becomes -25536.
    return i ? make("DTShortMXXTIY", RpcNumber::ofInt(static_cast<short>(*i))) : nullptr;
}

std::shared_ptr<DTNumberMXXTIY> DTIntegerMXXTIY::integerWithObject(const RpcValue& v) {
    auto i = integerOf(v);
    // Signed 32 bits: 3000000000 becomes -1294967296.
    return i ? make("DTIntegerMXXTIY", RpcNumber::ofInt(static_cast<int>(*i))) : nullptr;
}

std::shared_ptr<DTNumberMXXTIY> DTLongMXXTIY::longWithObject(const RpcValue& v) {
    auto i = integerOf(v);
    return i ? make("DTLongMXXTIY", RpcNumber::ofInt(*i)) : nullptr;
}

std::shared_ptr<DTNumberMXXTIY> DTFloatMXXTIY::floatWithObject(const RpcValue& v) {
    auto d = doubleOf(v);
    // Rounded to float precision first, then stored as a double.
    return d ? make("DTFloatMXXTIY", RpcNumber::ofDouble(static_cast<float>(*d))) : nullptr;
}

std::shared_ptr<DTNumberMXXTIY> DTDoubleMXXTIY::doubleWithObject(const RpcValue& v) {
    auto d = doubleOf(v);
    return d ? make("DTDoubleMXXTIY", RpcNumber::ofDouble(*d)) : nullptr;
}

}  // namespace apsec
