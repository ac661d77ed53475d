#pragma once

// The C interface between the user interface and the core library: the list
// records that carry arguments, the message objects that carry replies, stream
// items and synchronous results, and the post function the user interface
// registers. Both sides compile against this one header; the user interface
// never links the core, it finds the exports by name in the process image.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct wire_uint_8_list {
    uint8_t* ptr;
    int32_t len;
} wire_uint_8_list;

typedef struct wire_int_32_list {
    int32_t* ptr;
    int32_t len;
} wire_int_32_list;

typedef struct wire_StringList {
    wire_uint_8_list** ptr;
    int32_t len;
} wire_StringList;

typedef enum PelloraWireKind {
    PelloraWireKind_Null = 0,
    PelloraWireKind_Bool = 1,
    PelloraWireKind_Int64 = 2,
    PelloraWireKind_Double = 3,
    PelloraWireKind_String = 4,
    PelloraWireKind_Int32Array = 5,
    PelloraWireKind_List = 6,
} PelloraWireKind;

// A message object. The poster owns it and everything it points to; a post
// function copies what it needs before it returns.
typedef struct PelloraWireObject {
    int32_t kind; // PelloraWireKind
    union {
        bool as_bool;
        int64_t as_int64;
        double as_double;
        struct {
            const char* ptr; // UTF-8, not terminated
            int64_t length;
        } as_string;
        struct {
            const int32_t* ptr;
            int64_t length;
        } as_int32_array;
        struct {
            struct PelloraWireObject** items;
            int64_t length;
        } as_list;
    } value;
} PelloraWireObject;

// A synchronous result: a list [value, ok]; released with free_WireSyncReturn.
typedef PelloraWireObject* WireSyncReturn;

// Hands a message object to the reply or stream port `port`. Answers false
// when the port is closed or unknown.
typedef bool (*PelloraPostObjectFn)(int64_t port, PelloraWireObject* message);

#ifdef __cplusplus
}
#endif
