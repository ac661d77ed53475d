#include "secrets.h"

#include "vesk_common/password_security.h"

namespace core::secrets {
namespace {

// Longer secrets than any the dialogs take; a longer one is refused.
constexpr std::size_t kMaxSecretChars = 4096;

} // namespace

std::string seal(const std::string& text)
{
    return text.empty() ? std::string() : vesk_common::password_security::seal_config_string(text, kMaxSecretChars);
}

std::string open(const std::string& stored)
{
    if (stored.empty()) {
        return {};
    }
    const auto opened = vesk_common::password_security::open_config_string(stored);
    return opened.was_sealed ? opened.text : std::string();
}

} // namespace core::secrets
