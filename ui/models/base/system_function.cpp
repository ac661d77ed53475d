#include "models/base/system_function.h"

#include <dlfcn.h>

namespace app {

void* lookUpSystemFunction(const char* library, int major, const char* name)
{
    const std::string file = "lib" + std::string(library) + ".so." + std::to_string(major);
    // Opened again on each look-up, which only counts a reference up: the
    // library stays loaded for the rest of the process either way.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    return handle ? dlsym(handle, name) : nullptr;
}

} // namespace app
