/*
 * Gives tests private folders that vanish with the object owning them. TempHome also points HOME
 * at its folder and puts the old value back, while SharedTempHome lets a death-test child go on
 * using the folder its parent set. Removal ignores errors, so destructors do not throw because of
 * it.
 */
#include "test_support/temp_home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace test_support {
namespace {

std::filesystem::path make_temp_dir(const char* prefix)
{
    // mkdtemp() writes the chosen name over the six X characters, so the pattern must be a
    // modifiable string.
    std::string pattern = (std::filesystem::temp_directory_path() / prefix).string() + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    return pattern;
}

} // namespace

void remove_quietly(const std::filesystem::path& path)
{
    std::error_code ignored;
    // Tests may leave read-only folders behind; make them removable first.
    for (auto it = std::filesystem::recursive_directory_iterator(path, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // permissions() follows symbolic links, so without the second test a link could change a
        // folder outside the tree. The rights are added before the iterator steps into the folder.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
    }
    std::filesystem::remove_all(path, ignored);
}

TempHome::TempHome() : path_(make_temp_dir("pellora-home-"))
{
    if (const char* home = std::getenv("HOME")) {
        previous_home_ = home;
    }
    ::setenv("HOME", path_.c_str(), 1);
}

TempHome::~TempHome()
{
    // An empty optional means HOME was unset, which differs from HOME being set to an empty text.
    if (previous_home_) {
        ::setenv("HOME", previous_home_->c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
    remove_quietly(path_);
}

SharedTempHome::SharedTempHome()
{
    const char* home = std::getenv("HOME");
    // The child inherits HOME from its parent. Leaving own_ empty keeps it from making a folder of
    // its own.
    if (inChild() && home && *home) {
        path_ = home;
        return;
    }
    own_.emplace();
    path_ = own_->path();
}

bool SharedTempHome::inChild()
{
    return !GTEST_FLAG_GET(internal_run_death_test).empty();
}

TempDir::TempDir() : path_(make_temp_dir("pellora-test-")) {}

TempDir::~TempDir()
{
    remove_quietly(path_);
}

} // namespace test_support
