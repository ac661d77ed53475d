#pragma once

#include <cstddef>
#include <string_view>

namespace core {

enum class Mode { Sync, Async, Stream };
enum class ResultKind { Text, OptText, Bool, OptBool, Int, OptInt, Double, TextList, OptInt32List, Void, TextStream, EventStream };

// What the dispatcher and the call log know of an API function: each
// generated argument struct carries its own as kInfo. index is the
// function's row in the API table.
struct FunctionInfo {
    std::string_view name;
    Mode mode;
    ResultKind result;
    size_t index;
};

} // namespace core
