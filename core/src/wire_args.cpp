/*
 * Makes the list records that carry arguments into the core and turns them back into standard
 * containers. The exported makers hand out zero-filled records for the caller to fill; each take
 * function copies the contents and frees the record, so a pointer is dead once taken. Two
 * counters, shared by both sides, let recordCounts show how many records are still out.
 */
#include "wire_args.h"

#include "core/stand_in.h"
#include "core/wire_exports.h"

#include <atomic>
#include <stdexcept>

namespace {

// Counts records, not bytes: a string list with three filled slots adds four here and, once taken,
// four to the released count.
std::atomic<int64_t> g_allocated{0};
std::atomic<int64_t> g_released{0};

// Null is accepted because new_StringList_0 starts its slots as null, and takeStringList passes
// unfilled ones on.
void releaseBytes(wire_uint_8_list* list)
{
    if (!list) {
        return;
    }
    delete[] list->ptr;
    delete list;
    g_released.fetch_add(1, std::memory_order_relaxed);
}

std::string bytesOf(const wire_uint_8_list* list)
{
    if (!list || list->len <= 0) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(list->ptr), static_cast<size_t>(list->len));
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) wire_uint_8_list* new_uint_8_list_0(int32_t len)
{
    if (len < 0) {
        return nullptr;
    }
    // The extra zeroed element sits past the data and is not counted in len.
    auto* list = new wire_uint_8_list{new uint8_t[static_cast<size_t>(len) + 1](), len};
    g_allocated.fetch_add(1, std::memory_order_relaxed);
    return list;
}

__attribute__((visibility("default"))) wire_int_32_list* new_int_32_list_0(int32_t len)
{
    if (len < 0) {
        return nullptr;
    }
    auto* list = new wire_int_32_list{new int32_t[static_cast<size_t>(len) + 1](), len};
    g_allocated.fetch_add(1, std::memory_order_relaxed);
    return list;
}

__attribute__((visibility("default"))) wire_StringList* new_StringList_0(int32_t len)
{
    if (len < 0) {
        return nullptr;
    }
    auto* list = new wire_StringList{new wire_uint_8_list*[static_cast<size_t>(len) + 1](), len};
    g_allocated.fetch_add(1, std::memory_order_relaxed);
    return list;
}

} // extern "C"

namespace core {

std::string takeText(wire_uint_8_list* list)
{
    std::string s = bytesOf(list);
    releaseBytes(list);
    return s;
}

std::optional<std::string> takeOptText(wire_uint_8_list* list)
{
    if (!list) {
        return std::nullopt;
    }
    return takeText(list);
}

std::string takeBytes(wire_uint_8_list* list)
{
    return takeText(list);
}

std::string takeUuid(wire_uint_8_list* list)
{
    static const char* hex = "0123456789abcdef";
    std::string raw = bytesOf(list);
    // Freed before the length check, so the throw leaves no record behind; null reads as zero
    // bytes and throws too.
    releaseBytes(list);
    if (raw.size() != 16) {
        throw std::invalid_argument("a session id must be 16 bytes");
    }
    std::string text;
    text.reserve(36);
    for (size_t i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 group the digits 8-4-4-4-12: 32 digits and 4 dashes
        // fill the reserved 36.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text.push_back('-');
        }
        // Unsigned, so 0xAF splits into 10 and 15, giving "af"; a negative char would index
        // outside the digits.
        const auto b = static_cast<unsigned char>(raw[i]);
        text.push_back(hex[b >> 4]);
        text.push_back(hex[b & 0xF]);
    }
    return text;
}

std::vector<std::string> takeStringList(wire_StringList* list)
{
    std::vector<std::string> items;
    if (list) {
        for (int32_t i = 0; i < list->len; ++i) {
            items.push_back(bytesOf(list->ptr[i]));
            releaseBytes(list->ptr[i]);
        }
        delete[] list->ptr;
        delete list;
        g_released.fetch_add(1, std::memory_order_relaxed);
    }
    return items;
}

std::vector<int32_t> takeInt32List(wire_int_32_list* list)
{
    std::vector<int32_t> items;
    if (list) {
        items.assign(list->ptr, list->ptr + std::max<int32_t>(list->len, 0));
        delete[] list->ptr;
        delete list;
        g_released.fetch_add(1, std::memory_order_relaxed);
    }
    return items;
}

RecordCounts recordCounts()
{
    return {g_allocated.load(), g_released.load()};
}

} // namespace core
