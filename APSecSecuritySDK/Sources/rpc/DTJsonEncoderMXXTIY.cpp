/*
 * Turns a value tree into JSON by recursive descent, with every step appending to the one buffer
 * `out_`. encodeObject picks the container kind, and each container loop offers a member to
 * writeScalar first. Scalars bring their own trailing comma; for whatever writeScalar declines,
 * the loop writes the value and then the comma. Closing a container relies on that comma being the
 * last byte. The buffer is not cleared between calls, so a second encodeObject returns the earlier
 * text with the new text behind it.
 */
#include "APSecSecuritySDK/Sources/rpc/DTJsonEncoderMXXTIY.hpp"

#include <cstdio>

#include "APSecSecuritySDK/Sources/rpc/DTJsonStringMXXTIY.hpp"
#include "APSecSecuritySDK/Sources/rpc/DTNumberMXXTIY.hpp"

namespace apsec {

std::shared_ptr<DTJsonEncoderMXXTIY> DTJsonEncoderMXXTIY::encoder() {
    // A typed number used as a dictionary value is written through its property descriptor, which
    // exists once the family is registered.
    DTNumberMXXTIY::registerClasses();
    auto e = std::make_shared<DTJsonEncoderMXXTIY>();
    e->out_.reserve(128);
    return e;
}

std::string DTJsonEncoderMXXTIY::normalizePropertyName(const std::string& name) {
    // "isURL" gives "uRL" and "isA" gives "a", while "island" stays whole because its third letter
    // is lower-case.
    if (name.size() >= 3 && name[0] == 'i' && name[1] == 's' && name[2] >= 'A' && name[2] <= 'Z')
        return std::string(1, static_cast<char>(name[2] - 'A' + 'a')) + name.substr(3);
    return name;
}

std::string DTJsonEncoderMXXTIY::encodeObject(const RpcValue& value) {
    if (value.isNil() || value.isDate()) return out_;
    if (auto* a = value.asArray()) {
        encodeArray(*a);
    } else if (auto* d = value.asDictionary()) {
        encodeDictionary(*d);
    } else if (auto object = value.asObject()) {
        encodeObjectOfClass(*object, object->isa(), false);
    } else {
        out_ += "{}";  // a value kind without declared properties
    }
    return out_;
}

// "[1,2," becomes "[1,2". An empty container ends in its opening bracket and stays as it is, and a
// comma inside a string is out of reach behind the closing quote.
void DTJsonEncoderMXXTIY::dropTrailingComma() {
    if (!out_.empty() && out_.back() == ',') out_.pop_back();
}

// True means that the value and its comma are both in the buffer. False means that nothing was
// written and the caller owes both.
bool DTJsonEncoderMXXTIY::writeScalar(const RpcValue& value) {
    if (auto* s = value.asString()) {
        jsonValueFrom(*s);
    } else if (auto* n = value.asNumber()) {
        out_ += n->description();
        out_ += ',';
    } else if (auto date = value.asDate()) {
        out_ += DTJsonStringMXXTIY::toJSONString(*date);
        out_ += ',';
    } else {
        return false;
    }
    return true;
}

void DTJsonEncoderMXXTIY::encodeArray(const RpcArray& array) {
    out_ += '[';
    for (const RpcValue& element : array) {
        if (writeScalar(element)) continue;
        // This test must come before encodeObject, which would treat the typed number as a model
        // object and write {"number":5} where 5 is wanted.
        if (auto typed = element.as<DTNumberMXXTIY>()) {
            out_ += typed->description();
        } else if (element.isNull()) {
            out_ += "null";
        } else {
            encodeObject(element);
        }
        out_ += ',';
    }
    dropTrailingComma();
    out_ += ']';
}

void DTJsonEncoderMXXTIY::encodeDictionary(const RpcDictionary& dictionary) {
    out_ += '{';
    for (const auto& [key, value] : dictionary) {
        writeEscaped(key);
        out_ += ':';
        if (writeScalar(value)) continue;
        if (value.isNull()) out_ += "null";
        else encodeObject(value);
        out_ += ',';
    }
    dropTrailingComma();
    out_ += '}';
}

// The recursive call for a superclass leaves its trailing comma in place so that the subclass's
// members can follow directly; only the outermost call writes braces. With a=1 in the superclass
// and b=2 in the class, the buffer grows to {"a":1,"b":2, before the last comma is dropped.
void DTJsonEncoderMXXTIY::encodeObjectOfClass(const platform::Object& object, const platform::ClassInfo* cls,
                                              bool recursive) {
    if (!recursive) out_ += '{';
    if (cls) {
        const platform::ClassInfo* super = cls->superclass;
        // The climb leaves out the root class: for C under B under a root, B is written, then C.
        if (super && super->superclass && super->name != "NSDate") encodeObjectOfClass(object, super, true);
        if (const RpcModelDescriptor* d = rpcModelDescriptor(cls)) {
            for (const RpcPropertyDescriptor& p : d->properties) {
                if (!p.get) continue;
                RpcValue value;
                // The getter runs before the key is written, so a throw, or a value that is
                // skipped below, leaves no dangling key in the buffer.
                try {
                    value = p.get(object);
                } catch (const std::exception&) {
                    continue;  // a property that cannot be read is left out
                }
                if (value.isNil() || value.isNull()) continue;
                writeEscaped(p.name);
                out_ += ':';
                if (writeScalar(value)) continue;
                if (auto typed = value.as<DTNumberMXXTIY>()) out_ += typed->description();
                else encodeObject(value);
                out_ += ',';
            }
        }
    }
    if (!recursive) {
        dropTrailingComma();
        out_ += '}';
    }
}

void DTJsonEncoderMXXTIY::jsonValueFrom(const std::string& text) {
    writeEscaped(text);
    out_ += ',';
}

void DTJsonEncoderMXXTIY::writeEscaped(const std::string& text) {
    out_ += '"';
    for (const char ch : text) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the test below 0x20,
        // so UTF-8 text would be escaped byte by byte.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out_ += "\\\""; break;
            case '\\': out_ += "\\\\"; break;
            case '\b': out_ += "\\b"; break;
            case '\t': out_ += "\\t"; break;
            case '\n': out_ += "\\n"; break;
            case '\f': out_ += "\\f"; break;
            case '\r': out_ += "\\r"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out_ += buf;
                } else {
                    out_ += ch;
                }
        }
    }
    out_ += '"';
}

}  // namespace apsec
