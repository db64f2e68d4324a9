/*
 * Builds typed values from parsed JSON, steered by class names. decodeWithClass is the central
 * dispatcher: it handles the value kinds itself, sends typed numbers to their makers and passes
 * other registered classes to decodeObjectOfClass. That creates an instance, and setupObject walks
 * its class chain, calling setProperty for each described property. setProperty calls back into
 * the decoders for nested values, so recursion follows the nesting of the data. The decoder keeps
 * no state of its own.
 */
#include "APSecSecuritySDK/Sources/rpc/DTJsonDecoderMXXTIY.hpp"

#include <cstdint>

#include "APSecSecuritySDK/Sources/common/ComponentLog.hpp"
#include "APSecSecuritySDK/Sources/rpc/DTJsonHelperMXXTIY.hpp"
#include "APSecSecuritySDK/Sources/rpc/DTNumberMXXTIY.hpp"
#include "platform/Numbers.hpp"

namespace apsec {

namespace {

const std::string kDictionary = "NSDictionary";
const std::string kArray = "NSArray";
const std::string kString = "NSString";
const std::string kDate = "NSDate";
const std::string kNumber = "NSNumber";

// These names are settled before the runtime lookup, so decodeObjectOfClass never tries to create
// an instance of one.
bool isValueKind(const std::string& name) {
    return name == kDictionary || name == kArray || name == kString || name == kDate || name == kNumber;
}

// The typed-number classes in the order a result class is tested against them.
using Maker = std::shared_ptr<DTNumberMXXTIY> (*)(const RpcValue&);
struct TypedNumberClass {
    const char* name;
    Maker make;
};
constexpr TypedNumberClass kTypedNumbers[] = {
    {"DTBooleanMXXTIY", &DTBooleanMXXTIY::booleanWithObject},
    {"DTByteMXXTIY", &DTByteMXXTIY::byteWithObject},
    {"DTCharacterMXXTIY", &DTCharacterMXXTIY::characterWithObject},
    {"DTShortMXXTIY", &DTShortMXXTIY::shortWithObject},
    {"DTIntegerMXXTIY", &DTIntegerMXXTIY::integerWithObject},
    {"DTDoubleMXXTIY", &DTDoubleMXXTIY::doubleWithObject},
    {"DTFloatMXXTIY", &DTFloatMXXTIY::floatWithObject},
    {"DTLongMXXTIY", &DTLongMXXTIY::longWithObject},
};

// `@"X"` gives X; anything else nothing.
std::optional<std::string> classNameInType(const std::string& type) {
    // The minimum of three matters: in a lone `@"` the same quote would count as both opening and
    // closing, and size() - 3 would wrap around. `@""` yields an empty name.
    if (type.size() >= 3 && type[0] == '@' && type[1] == '"' && type.back() == '"')
        return type.substr(2, type.size() - 3);
    return std::nullopt;
}

// A numeric string read the way a scalar property of type `letter` takes
// it; nothing for letters that take no strings.
std::optional<RpcNumber> scalarFromText(char letter, const std::string& s) {
    // Narrow types keep the low bits instead of refusing large numbers: a parsed 300 becomes 44
    // for 'C', and 200 becomes -56 for 'c'. 'L' is cut to 32 bits just like 'I'. 'B' has no case,
    // so a string leaves such a property unset.
    switch (letter) {
        case 'c': return RpcNumber::ofInt(static_cast<signed char>(platform::leadingInteger(s)));
        case 'C': return RpcNumber::ofInt(static_cast<std::uint8_t>(platform::leadingInteger(s) & 0xFF));
        case 's': return RpcNumber::ofInt(static_cast<short>(platform::leadingInteger(s)));
        case 'S': return RpcNumber::ofInt(static_cast<std::uint16_t>(platform::leadingInteger(s) & 0xFFFF));
        case 'i':
        case 'l': return RpcNumber::ofInt(textIntValue(s));
        case 'I':
        case 'L': return RpcNumber::ofInt(static_cast<std::uint32_t>(platform::leadingInteger(s)));
        case 'q': return RpcNumber::ofInt(platform::leadingInteger(s));
        case 'Q': return RpcNumber::ofUInt(static_cast<std::uint64_t>(platform::leadingInteger(s)));
        case 'f': return RpcNumber::ofDouble(static_cast<float>(textDoubleValue(s)));
        case 'd': return RpcNumber::ofDouble(textDoubleValue(s));
        default: return std::nullopt;
    }
}

RpcValue stringFrom(const RpcValue& v) {
    if (v.isString()) return v;
    if (auto* n = v.asNumber()) return RpcValue(n->description());
    return RpcValue();
}

}  // namespace

std::shared_ptr<DTJsonDecoderMXXTIY> DTJsonDecoderMXXTIY::decoder() {
    DTNumberMXXTIY::registerClasses();
    return std::make_shared<DTJsonDecoderMXXTIY>();
}

RpcValue DTJsonDecoderMXXTIY::decodeWithClassName(const std::string& typeName, const std::string& elementClass,
                                                  const RpcValue& json) const {
    std::string name = typeName;
    if (typeName == "B") name = "DTBooleanMXXTIY";
    else if (auto inner = classNameInType(typeName)) name = *inner;
    return decodeWithClass(name, elementClass, json);
}

RpcValue DTJsonDecoderMXXTIY::decodeWithClass(const std::string& className, const std::string& elementClass,
                                              const RpcValue& json) const {
    // Repeated here although decoder() does it too, so a decoder constructed directly also finds
    // the typed-number classes.
    DTNumberMXXTIY::registerClasses();
    // Nil stops here, but a JSON null goes on: for a model class it reaches setProperty, which
    // hands null to the setters.
    if (className.empty() || json.isNil()) return RpcValue();
    // Without an element class the value is returned as it is, with no check that it is a
    // dictionary; with one, anything but a dictionary raises.
    if (className == kDictionary)
        return elementClass.empty() ? json : decodeDictionaryWithElementClass(elementClass, json);
    if (className == kArray) return decodeArrayWithElementClass(elementClass, json);
    if (className == kString) return stringFrom(json);
    if (className == kDate) {
        // Milliseconds become seconds: 1500 gives 1.5.
        if (auto* n = json.asNumber()) return RpcValue::date(n->doubleValue() / 1000.0);
        if (json.isDate()) return json;
        return RpcValue();
    }
    if (className == kNumber) return decodeObjectOfClass(className, json);
    const platform::ClassInfo* cls = platform::classFromString(className);
    if (!cls) return RpcValue();  // no such class
    // Must come before decodeObjectOfClass, which would create an instance and fill it by property
    // name instead of converting the number. The first matching entry wins, and subclasses of an
    // entry count as matches.
    for (const auto& typed : kTypedNumbers) {
        const platform::ClassInfo* t = platform::classFromString(typed.name);
        if (t && cls->isSubclassOf(t)) return RpcValue(typed.make(json));
    }
    return decodeObjectOfClass(className, json);
}

RpcValue DTJsonDecoderMXXTIY::decodeWithClassFromJSONString(const std::string& className,
                                                            const std::string& elementClass,
                                                            std::string_view text) const {
    if (className.empty() || text.empty()) return RpcValue();
    auto parsed = parseJSONReply(text);
    if (!parsed) {
        logLine("-JSONValue failed. Error is: not valid JSON text");
        throw RpcRaisedException("NSInvalidArgumentException", "The specified string is not a valid JSON string");
    }
    // A parsed value takes the same path as one given directly, so the same nil results and
    // exceptions apply.
    return decodeWithClass(className, elementClass, *parsed);
}

RpcValue DTJsonDecoderMXXTIY::decodeArrayWithElementClass(const std::string& elementClass,
                                                          const RpcValue& json) const {
    const RpcArray* in = json.asArray();
    if (!in) return RpcValue();
    RpcArray out;
    // With no element class the result is an empty array, whatever the input holds.
    if (!elementClass.empty()) {
        for (const RpcValue& element : *in) {
            RpcValue decoded = decodeWithClass(elementClass, "", element);
            // Elements that decode to nil are left out, so later ones move up: [1,"x",3] with
            // element class "NSNumber" gives [1,3].
            if (!decoded.isNil()) out.push_back(std::move(decoded));
        }
    }
    return RpcValue(std::move(out));
}

RpcValue DTJsonDecoderMXXTIY::decodeDictionaryWithElementClass(const std::string& elementClass,
                                                               const RpcValue& json) const {
    const RpcDictionary* in = json.asDictionary();
    if (!in)
        throw RpcRaisedException("NSClassCastExpcetion",
                                 "The parameter 'object' MUST be a subclass of NSDictionary.");
    RpcDictionary out;
    for (const auto& [key, member] : *in) {
        // Members get no element class of their own, so a member class of "NSDictionary" passes
        // inner dictionaries through undecoded.
        RpcValue decoded = decodeWithClass(elementClass, "", member);
        // Unlike an array, a dictionary does not drop a nil member: {"a":1,"b":"x"} with element
        // class "NSNumber" raises for key b.
        if (decoded.isNil())
            throw RpcRaisedException("NSInvalidArgumentException",
                                     "*** -[__NSDictionaryM setObject:forKey:]: object cannot be nil (key: " + key + ")");
        out.emplace(key, std::move(decoded));
    }
    return RpcValue(std::move(out));
}

RpcValue DTJsonDecoderMXXTIY::decodeObjectOfClass(const std::string& className, const RpcValue& json) const {
    // Reached only by direct callers, since decodeWithClass has already returned nil for nil
    // input.
    if (json.isNil()) throw RpcRaisedException("NSInvalidArgumentException", "The parameter json is nil.");
    if (className == kNumber) return json.isNumber() ? json : RpcValue();
    if (isValueKind(className)) return RpcValue();
    const platform::ClassInfo* cls = platform::classFromString(className);
    if (!cls) return RpcValue();
    platform::Id object = cls->createInstance();
    if (!object)
        throw RpcRaisedException("NSMallocException", "The class \"" + className + "\" cannot be initialized.");
    // Input that is neither null nor a dictionary sets nothing, so the caller receives a fresh
    // instance rather than nil.
    setupObject(*object, cls, json);
    return RpcValue(object);
}

// Passes the same dictionary to each level of the class chain. Because the superclass goes first,
// a subclass property of the same name is set last and has the final say.
void DTJsonDecoderMXXTIY::setupObject(platform::Object& object, const platform::ClassInfo* cls,
                                      const RpcValue& lookup) const {
    if (!cls) return;
    // Superclass properties first, stopping below the root class.
    if (cls->superclass && cls->superclass->superclass) setupObject(object, cls->superclass, lookup);
    if (const RpcModelDescriptor* d = rpcModelDescriptor(cls))
        for (const RpcPropertyDescriptor& p : d->properties) setProperty(p, object, lookup);
}

void DTJsonDecoderMXXTIY::setProperty(const RpcPropertyDescriptor& property, platform::Object& object,
                                      const RpcValue& lookup) const {
    // A property without a setter is skipped, even when the input is null.
    if (!property.set) return;
    if (lookup.isNull()) {
        property.set(object, RpcValue::null());  // a scalar property raises here
        return;
    }
    if (!lookup.isDictionary()) return;
    const RpcValue value = lookup[property.name];
    const std::string type = DTJsonHelperMXXTIY::typeStringForProperty(property);
    // A missing or null member leaves the property as createInstance made it; only a null in place
    // of the whole object is passed to the setters.
    if (type.empty() || value.isNil() || value.isNull()) return;

    // One-letter types are scalars. A bare "@" is excluded and falls through to classNameInType,
    // which finds no name, so the property is left alone.
    if (type.size() == 1 && type[0] != '@') {
        if (value.isNumber()) {
            property.set(object, value);
        } else if (auto* s = value.asString()) {
            // Text for a letter that scalarFromText does not handle changes nothing.
            if (auto n = scalarFromText(type[0], *s)) property.set(object, RpcValue(*n));
        }
        return;
    }
    const auto className = classNameInType(type);
    if (!className) return;  // an untyped object
    if (*className == kArray || *className == kDictionary) {
        const std::string element = DTJsonHelperMXXTIY::elementClassForContainer(property, object);
        // Without a known element class the container is not decoded and the property stays unset.
        if (element.empty()) return;
        property.set(object, *className == kArray ? decodeArrayWithElementClass(element, value)
                                                  : decodeDictionaryWithElementClass(element, value));
        return;
    }
    if (*className == kString) {
        RpcValue text = stringFrom(value);
        if (!text.isNil()) property.set(object, text);
        return;
    }
    // Checked first because decodeWithClass would answer nil for an unregistered class, and the
    // setter would then be called with that nil.
    if (!isValueKind(*className) && !platform::classFromString(*className)) return;
    // For a model class this leads back through decodeObjectOfClass to setProperty, one level
    // deeper. The element class is empty because containers were handled above.
    property.set(object, decodeWithClass(*className, "", value));
}

}  // namespace apsec
