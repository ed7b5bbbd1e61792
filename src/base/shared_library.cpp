#include "base/shared_library.hpp"

#include <dlfcn.h>

namespace corvantile {

Result<void*> open_shared_library(const char* soname, const std::string& what) {
    // dlerror's text belongs to the thread that called dlopen; read at once.
    void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        return make_error(what + ": " + soname + " does not load (" + (why ? why : "?") + ")");
    }
    return handle;
}

Result<void*> shared_library_symbol(void* handle, const char* name, const std::string& what) {
    ::dlerror();
    void* address = ::dlsym(handle, name);
    if (!address)
        return make_error(what + ": the library has no " + name);
    return address;
}

} // namespace corvantile
