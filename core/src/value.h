#pragma once

#include "core/wire_abi.h"

#include <cstdint>
#include <string>
#include <vector>

namespace core {

// A reply, stream item or synchronous result as the core builds it; turned
// into a PelloraWireObject tree only at the moment it is handed over.
struct Value {
    enum class Kind { Null, Bool, Int, Double, Text, Int32Array, List };

    Kind kind = Kind::Null;
    bool boolean = false;
    int64_t integer = 0;
    double real = 0;
    std::string text;
    std::vector<int32_t> ints;
    std::vector<Value> list;

    static Value null() { return {}; }
    static Value of(bool v);
    static Value of(int64_t v);
    static Value of(double v);
    static Value of(std::string v);
    static Value ofInts(std::vector<int32_t> v);
    static Value ofList(std::vector<Value> v);
    static Value ofTexts(const std::vector<std::string>& v);
};

// Builds a heap tree the receiver may read until freeWireObject.
PelloraWireObject* toWireObject(const Value& value);
void freeWireObject(PelloraWireObject* object);

} // namespace core
