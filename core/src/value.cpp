/*
 * Builds tagged values, each a kind with the field that belongs to it, and turns them into
 * heap-allocated wire objects. toWireObject copies a value with everything in it, so the result
 * does not depend on the original, and freeWireObject releases such a tree. The two must change
 * together: what one allocates for a kind, the other has to delete.
 */
#include "value.h"

#include <cstring>

namespace core {

Value Value::of(bool v)
{
    Value r;
    r.kind = Kind::Bool;
    r.boolean = v;
    return r;
}

Value Value::of(int64_t v)
{
    Value r;
    r.kind = Kind::Int;
    r.integer = v;
    return r;
}

Value Value::of(double v)
{
    Value r;
    r.kind = Kind::Double;
    r.real = v;
    return r;
}

Value Value::of(std::string v)
{
    Value r;
    r.kind = Kind::Text;
    r.text = std::move(v);
    return r;
}

Value Value::ofInts(std::vector<int32_t> v)
{
    Value r;
    r.kind = Kind::Int32Array;
    r.ints = std::move(v);
    return r;
}

Value Value::ofList(std::vector<Value> v)
{
    Value r;
    r.kind = Kind::List;
    r.list = std::move(v);
    return r;
}

// Makes a List of Text values in the same order. The strings are copied, and an empty vector gives
// an empty List, not Null.
Value Value::ofTexts(const std::vector<std::string>& v)
{
    std::vector<Value> items;
    items.reserve(v.size());
    for (const auto& s : v) {
        items.push_back(of(s));
    }
    return ofList(std::move(items));
}

// The caller owns the result and releases it through freeWireObject.
PelloraWireObject* toWireObject(const Value& value)
{
    auto* o = new PelloraWireObject{};
    switch (value.kind) {
    case Value::Kind::Null:
        o->kind = PelloraWireKind_Null;
        break;
    case Value::Kind::Bool:
        o->kind = PelloraWireKind_Bool;
        o->value.as_bool = value.boolean;
        break;
    case Value::Kind::Int:
        o->kind = PelloraWireKind_Int64;
        o->value.as_int64 = value.integer;
        break;
    case Value::Kind::Double:
        o->kind = PelloraWireKind_Double;
        o->value.as_double = value.real;
        break;
    case Value::Kind::Text: {
        o->kind = PelloraWireKind_String;
        // One byte more for the closing zero, which length leaves out: "abc" takes 4 bytes and has
        // length 3.
        char* copy = new char[value.text.size() + 1];
        std::memcpy(copy, value.text.data(), value.text.size());
        copy[value.text.size()] = '\0';
        o->value.as_string.ptr = copy;
        o->value.as_string.length = static_cast<int64_t>(value.text.size());
        break;
    }
    case Value::Kind::Int32Array: {
        o->kind = PelloraWireKind_Int32Array;
        // The extra element is neither set nor counted in length.
        auto* copy = new int32_t[value.ints.size() + 1];
        std::copy(value.ints.begin(), value.ints.end(), copy);
        o->value.as_int32_array.ptr = copy;
        o->value.as_int32_array.length = static_cast<int64_t>(value.ints.size());
        break;
    }
    case Value::Kind::List: {
        o->kind = PelloraWireKind_List;
        auto** items = new PelloraWireObject*[value.list.size() + 1];
        for (size_t i = 0; i < value.list.size(); ++i) {
            // Lists inside lists are copied by the same call; the parent owns its items.
            items[i] = toWireObject(value.list[i]);
        }
        o->value.as_list.items = items;
        o->value.as_list.length = static_cast<int64_t>(value.list.size());
        break;
    }
    }
    return o;
}

// Takes the root of a tree, once; its items go with it. Kind and length must be as toWireObject
// set them, since they decide what is deleted. Null is ignored.
void freeWireObject(PelloraWireObject* o)
{
    if (!o) {
        return;
    }
    switch (o->kind) {
    case PelloraWireKind_String:
        delete[] o->value.as_string.ptr;
        break;
    case PelloraWireKind_Int32Array:
        delete[] o->value.as_int32_array.ptr;
        break;
    case PelloraWireKind_List:
        for (int64_t i = 0; i < o->value.as_list.length; ++i) {
            freeWireObject(o->value.as_list.items[i]);
        }
        // The array goes after its items, because the loop reads their pointers from it.
        delete[] o->value.as_list.items;
        break;
    default:
        break;
    }
    delete o;
}

} // namespace core
