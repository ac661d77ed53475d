// The functions of the system libraries only one feature calls are looked up
// on first use: the call goes through when the library and the name are
// there, and says which is missing when not.
#include "models/base/system_function.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>

namespace app {
namespace {

TEST(SystemFunction, CallsThroughOrSaysWhatIsMissing)
{
    const SystemFunction<decltype(::zlibVersion)> version{"z", 1, "zlibVersion"};
    EXPECT_STREQ(version(), ZLIB_VERSION) << "the library the program was built against";
    EXPECT_STREQ(version(), ZLIB_VERSION) << "and again, from the looked-up address";

    struct Row {
        const char* what;
        const char* library;
        int major;
        const char* name;
        const char* says;
    };
    const Row rows[] = {
        {"no such library", "pellora-no-such-library", 1, "zlibVersion", "libpellora-no-such-library.so.1"},
        {"another major version", "z", 99, "zlibVersion", "libz.so.99"},
        {"no such function", "z", 1, "pelloraNoSuchFunction", "pelloraNoSuchFunction"},
    };
    for (const Row& row : rows) {
        const SystemFunction<decltype(::zlibVersion)> missing{row.library, row.major, row.name};
        try {
            missing();
            ADD_FAILURE() << row.what << ": called";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::strstr(e.what(), row.says), nullptr) << row.what << ": " << e.what();
        }
    }
}

} // namespace
} // namespace app
