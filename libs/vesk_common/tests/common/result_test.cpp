/*
 * Exercises Result<T> and Result<void> from the caller's side: parse_digit builds both outcomes by
 * implicit conversion, from an int or an Error, and the tests read them back.
 */
#include "vesk_common/result.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vesk_common {
namespace {

Result<int> parse_digit(char c)
{
    if (c < '0' || c > '9') {
        return Error{ErrorKind::InvalidData, "not a digit"};
    }
    return c - '0';
}

TEST(Result, CarriesValueOrError)
{
    auto good = parse_digit('7');
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(good.value(), 7);

    auto bad = parse_digit('x');
    ASSERT_FALSE(bad.ok());
    // The extra parentheses keep the comma inside the braces from splitting the macro arguments.
    EXPECT_EQ(bad.error(), (Error{ErrorKind::InvalidData, "not a digit"}));
}

TEST(Result, VoidResultDefaultsToSuccess)
{
    // With no value to assign, default construction stands for success.
    Result<void> done;
    EXPECT_TRUE(done.ok());
    Result<void> failed = Error{ErrorKind::TimedOut, "deadline has elapsed"};
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().kind, ErrorKind::TimedOut);
}

TEST(Result, ErrorPrintsKindAndText)
{
    std::ostringstream out;
    out << Error{ErrorKind::UnexpectedEof, "bytes remaining on stream"};
    EXPECT_EQ(out.str(), "UnexpectedEof: bytes remaining on stream");
}

} // namespace
} // namespace vesk_common
