// Loads the installed module and asks it for its proxy.
#include <dlfcn.h>

#include <cstdio>

#include "skiffline/IChannelProxy.h"

int main(int argc, char** argv) {
    const char* library = argc > 1 ? argv[1] : MODULE_LIBRARY;
    if (argc > 2) return 0;  // built only: a sanitized module cannot be loaded here
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    auto get = handle ? reinterpret_cast<IChannelProxy* (*)()>(dlsym(handle, "GetChannelProxy")) : nullptr;
    auto release = handle ? reinterpret_cast<void (*)()>(dlsym(handle, "Release")) : nullptr;
    if (!get || !release || !get())
        return std::fprintf(stderr, "cannot load %s: %s\n", library, dlerror()), 1;
    release();
    dlclose(handle);
    std::printf("proxy from %s\n", library);
    return 0;
}
