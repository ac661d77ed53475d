/*
 * Looks up the effective user's login name in the password database and accepts only non-empty
 * UTF-8.
 */
#include "platform/linux/user.h"

#include "vesk_common/config.h"
#include "vesk_common/utf8.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace service {

std::string get_username()
{
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // A return of 0 with a null result means no entry for this user. pw_name points into buffer,
    // so it is copied below.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_name) {
        return "Unknown";
    }
    std::string name(found->pw_name);
    while (!name.empty() && name.back() == '\0') {
        name.pop_back();
    }
    if (name.empty() || !vesk_common::is_valid_utf8(name)) {
        return "Unknown";
    }
    return name;
}

} // namespace service
