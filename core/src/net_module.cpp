#include "net_module.h"

#include "core/stand_in.h"

#include <dlfcn.h>

#include <mutex>

namespace core::net {

const Module* loadModule(const std::filesystem::path& path, std::string& error)
{
    // RTLD_LOCAL: the module's OpenSSL and helpers stay out of the names the
    // rest of the process resolves against.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        error = "the core's network module does not load: " + std::string(why ? why : path.string());
        return nullptr;
    }
    const auto entry = reinterpret_cast<ModuleEntry>(dlsym(handle, kModuleEntry));
    const Module* found = entry ? entry() : nullptr;
    if (!found || !found->send || !found->hmacSha1) {
        error = "the core's network module " + path.string() + " offers no " + kModuleEntry;
        dlclose(handle);
        return nullptr;
    }
    return found;
}

namespace {

// The folder of the library this function is in: the core's own, wherever
// the program that loaded it lives.
std::filesystem::path ownFolder()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&ownFolder), &info) == 0 || !info.dli_fname) {
        return {};
    }
    return std::filesystem::path(info.dli_fname).parent_path();
}

} // namespace

const Module* module(std::string* error)
{
    static std::once_flag once;
    static const Module* loaded = nullptr;
    static std::string loadError;
    std::call_once(once, [] { loaded = loadModule(ownFolder() / kModuleFile, loadError); });
    if (!loaded && error) {
        *error = loadError;
    }
    return loaded;
}

} // namespace core::net

namespace core {

std::string netModuleLoadError(const std::filesystem::path& path)
{
    std::string error;
    return net::loadModule(path, error) ? std::string() : error;
}

} // namespace core
