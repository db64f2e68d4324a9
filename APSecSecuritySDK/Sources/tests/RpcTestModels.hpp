/*
 * Defines small model structs and registers them under Objective-C style class names with typed
 * properties, so that they can be found, created and filled by name. registerModels() has to run
 * before any lookup, and the names given to the builders, not the C++ struct names, are the ones
 * that resolve.
 */
#pragma once
// Model classes the RPC codec tests share.
#include "APSecSecuritySDK/Sources/rpc/RpcModel.hpp"

namespace rpctest {

using apsec::RpcValue;

struct Item : platform::Object {
    RpcValue title;
    long long count = 0;
};

struct Base : platform::Object {
    RpcValue baseName;
};

// Every scalar letter, objects of each kind, containers with and without an
// element class; superclass Base.
struct Report : Base {
    // missingClass is declared with a class that registerModels() does not register.
    RpcValue text, when, item, items, itemsByKey, untypedList, anything, missingClass, typed;
    char c = 0;
    unsigned char uc = 0;
    short s = 0;
    unsigned short us = 0;
    int i = 0;
    unsigned int ui = 0;
    long long q = 0;
    unsigned long long uq = 0;
    float f = 0;
    double d = 0;
    bool isValid = false;
};

// Only object properties.
struct Plain : platform::Object {
    RpcValue a, b;
};

inline void registerModels() {
    using apsec::RpcModelBuilder;
    // An object property states its type encoding, while a scalar one takes it from the member's
    // C++ type: a long long is listed as q.
    RpcModelBuilder<Item>("RpcTestItem").object("title", "@\"NSString\"", &Item::title).scalar("count", &Item::count).registerClass();
    RpcModelBuilder<Base>("RpcTestBase").object("baseName", "@\"NSString\"", &Base::baseName).registerClass();
    // The order of these calls is the order in which properties are listed; the value tests rely
    // on text at index 0 and items at index 3. A fourth argument names the class of a container's
    // elements.
    RpcModelBuilder<Report>("RpcTestReport", "RpcTestBase")
        .object("text", "@\"NSString\"", &Report::text)
        .object("when", "@\"NSDate\"", &Report::when)
        .object("item", "@\"RpcTestItem\"", &Report::item)
        .object("items", "@\"NSArray\"", &Report::items, "RpcTestItem")
        .object("itemsByKey", "@\"NSDictionary\"", &Report::itemsByKey, "RpcTestItem")
        .object("untypedList", "@\"NSArray\"", &Report::untypedList)
        .object("anything", "@", &Report::anything)
        .object("missingClass", "@\"NoSuchClass\"", &Report::missingClass)
        .object("typed", "@\"DTLongMXXTIY\"", &Report::typed)
        .scalar("c", &Report::c)
        .scalar("uc", &Report::uc)
        .scalar("s", &Report::s)
        .scalar("us", &Report::us)
        .scalar("i", &Report::i)
        .scalar("ui", &Report::ui)
        .scalar("q", &Report::q)
        .scalar("uq", &Report::uq)
        .scalar("f", &Report::f)
        .scalar("d", &Report::d)
        .scalar("isValid", &Report::isValid)
        .registerClass();
    RpcModelBuilder<Plain>("RpcTestPlain").object("a", "@\"NSString\"", &Plain::a).object("b", "@\"RpcTestItem\"", &Plain::b).registerClass();
}

}  // namespace rpctest
