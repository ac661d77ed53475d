/*
 * Runs is_valid_utf8 over a table of named byte strings, with valid rows up to the highest code
 * point and invalid rows for different kinds of malformed sequence.
 */
#include "vesk_common/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8, AcceptsWellFormedTextOnly)
{
    struct Row {
        const char* name;
        // A std::string with a length, so that a row can hold an embedded NUL.
        std::string text;
        bool valid;
    };
    // F4 8F BF BF decodes to 0x10FFFF and passes, F4 90 80 80 to 0x110000 and fails; ED A0 80
    // gives 0xD800, the first surrogate.
    const Row rows[] = {
        {"empty", "", true},
        {"ascii with NUL", std::string("a\0b", 3), true},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
        {"highest scalar U+10FFFF", "\xF4\x8F\xBF\xBF", true},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong three bytes", "\xE0\x80\xAF", false},
        {"overlong four bytes", "\xF0\x80\x80\xAF", false},
        {"surrogate U+D800", "\xED\xA0\x80", false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false},
        {"lone continuation", "\x80", false},
        {"five-byte lead", "\xF8\x88\x80\x80\x80", false},
        {"truncated at the end", "ok\xE2\x82", false},
        {"continuation missing mid-text", "\xE2\x28\xA1", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(vesk_common::is_valid_utf8(row.text), row.valid) << row.name;
    }
}

} // namespace
