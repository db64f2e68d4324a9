#pragma once
// Model classes of RPC parameters and results: classes of the object runtime
// whose declared properties are listed in a descriptor attached to the class.
// The encoder writes a model's properties as JSON members and the decoder
// fills them from a reply, both through this descriptor alone.
//
//   struct Report : platform::Object { RpcValue name; RpcValue items; long long count = 0; bool ok = false; };
//   RpcModelBuilder<Report>("Report")
//       .object("name", "@\"NSString\"", &Report::name)
//       .object("items", "@\"NSArray\"", &Report::items, "Item")   // itemsElementClass answers Item
//       .scalar("count", &Report::count)                          // "q"
//       .scalar("ok", &Report::ok)                                // "B"
//       .registerClass();
//
// Properties keep their declaration order. Registration happens once per
// class name (later registrations of the same name change nothing).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "APSecSecuritySDK/Sources/rpc/RpcRaisedException.hpp"
#include "APSecSecuritySDK/Sources/rpc/RpcValue.hpp"
#include "platform/ObjectRuntime.hpp"

namespace apsec {

struct RpcPropertyDescriptor {
    std::string name;
    // The property's type string: one letter for a scalar ("q", "B", ...),
    // `@"ClassName"` for an object of a named class, "@" for any object.
    std::string type;
    // Reads the property (a scalar reads as a number).
    std::function<RpcValue(const platform::Object&)> get;
    // Assigns the property. A scalar takes a number and raises
    // NSInvalidArgumentException for anything else (the null object
    // included), as key-value assignment does.
    std::function<void(platform::Object&, const RpcValue&)> set;
    // The class the class method "<name>ElementClass" answers for an array
    // or dictionary property; empty when the class has no such method.
    std::string elementClass;
};

struct RpcModelDescriptor {
    std::vector<RpcPropertyDescriptor> properties;  // in declaration order
};

// The descriptor attached to the class itself (not its superclasses), or
// nullptr when the class declares no properties.
const RpcModelDescriptor* rpcModelDescriptor(const platform::ClassInfo* cls);
// Attaches the descriptor to a registered class (replacing one attached).
void attachRpcModelDescriptor(platform::ClassInfo* cls, RpcModelDescriptor descriptor);

namespace detail {

template <class S>
constexpr char scalarTypeLetter() {
    if constexpr (std::is_same_v<S, bool>) return 'B';
    else if constexpr (std::is_same_v<S, char> || std::is_same_v<S, signed char>) return 'c';
    else if constexpr (std::is_same_v<S, unsigned char>) return 'C';
    else if constexpr (std::is_same_v<S, short>) return 's';
    else if constexpr (std::is_same_v<S, unsigned short>) return 'S';
    else if constexpr (std::is_same_v<S, int>) return 'i';
    else if constexpr (std::is_same_v<S, unsigned int>) return 'I';
    else if constexpr (std::is_same_v<S, long long> || std::is_same_v<S, long>) return 'q';
    else if constexpr (std::is_same_v<S, unsigned long long> || std::is_same_v<S, unsigned long>) return 'Q';
    else if constexpr (std::is_same_v<S, float>) return 'f';
    else if constexpr (std::is_same_v<S, double>) return 'd';
    else static_assert(!sizeof(S), "not a scalar property type");
}

template <class S>
S scalarFrom(const RpcNumber& n) {
    if constexpr (std::is_same_v<S, bool>) return n.boolValue();
    else if constexpr (std::is_floating_point_v<S>) return static_cast<S>(n.doubleValue());
    else if constexpr (std::is_signed_v<S>) return static_cast<S>(n.longLongValue());
    else return static_cast<S>(n.unsignedLongLongValue());
}

template <class S>
RpcNumber numberOf(S v) {
    if constexpr (std::is_same_v<S, bool>) return RpcNumber::ofBool(v);
    else if constexpr (std::is_floating_point_v<S>) return RpcNumber::ofDouble(v);
    else if constexpr (std::is_signed_v<S>) return RpcNumber::ofInt(v);
    else return RpcNumber::ofUInt(v);
}

}  // namespace detail

template <class T>
class RpcModelBuilder {
public:
    // `superclass` must be registered already ("NSObject" is registered on
    // demand).
    explicit RpcModelBuilder(std::string name, std::string superclass = "NSObject")
        : name_(std::move(name)), superclass_(std::move(superclass)) {}

    // An object property held as an RpcValue member.
    RpcModelBuilder& object(std::string name, std::string type, RpcValue T::*member, std::string elementClass = "") {
        RpcPropertyDescriptor p;
        p.name = std::move(name);
        p.type = std::move(type);
        p.get = [member](const platform::Object& o) { return static_cast<const T&>(o).*member; };
        p.set = [member](platform::Object& o, const RpcValue& v) { static_cast<T&>(o).*member = v; };
        p.elementClass = std::move(elementClass);
        d_.properties.push_back(std::move(p));
        return *this;
    }

    // A scalar property; its type letter follows the member's C++ type
    // unless given.
    template <class S>
    RpcModelBuilder& scalar(std::string name, S T::*member, char letter = detail::scalarTypeLetter<S>()) {
        RpcPropertyDescriptor p;
        p.name = name;
        p.type = std::string(1, letter);
        p.get = [member](const platform::Object& o) {
            return RpcValue(detail::numberOf<S>(static_cast<const T&>(o).*member));
        };
        p.set = [member, name](platform::Object& o, const RpcValue& v) {
            const RpcNumber* n = v.asNumber();
            if (!n)
                throw RpcRaisedException("NSInvalidArgumentException",
                                         "[" + o.className() + " setNilValueForKey]: could not set nil as the value for the key " + name + ".");
            static_cast<T&>(o).*member = detail::scalarFrom<S>(*n);
        };
        d_.properties.push_back(std::move(p));
        return *this;
    }

    // A property with hand-written accessors.
    RpcModelBuilder& property(RpcPropertyDescriptor p) {
        d_.properties.push_back(std::move(p));
        return *this;
    }

    platform::ClassInfo* registerClass() {
        auto& rt = platform::ObjectRuntime::shared();
        if (superclass_ == "NSObject" && !rt.classFromString("NSObject")) rt.registerClass("NSObject");
        if (auto* existing = rt.classFromString(name_)) return existing;
        platform::ClassInfo* cls = rt.registerClassOf<T>(name_, superclass_);
        if (cls) attachRpcModelDescriptor(cls, std::move(d_));
        return cls;
    }

private:
    std::string name_, superclass_;
    RpcModelDescriptor d_;
};

}  // namespace apsec
