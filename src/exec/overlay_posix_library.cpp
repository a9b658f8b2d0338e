#include "exec/overlay_posix_library.h"

#include <dlfcn.h>

#include <cstdio>

void* psx_overlay_posix_library_open(const char* path, char* error_text, size_t size) {
    dlerror();
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle && error_text && size) {
        const char* why = dlerror();
        std::snprintf(error_text, size, "%s", why ? why : "unknown dlopen error");
    }
    return handle;
}

void* psx_overlay_posix_library_symbol(void* handle, const char* name) {
    if (!handle || !name) return nullptr;
    return dlsym(handle, name);
}

void* psx_overlay_posix_library_entry(void* handle, uint32_t entry) {
    if (!handle) return nullptr;
    char name[32];
    std::snprintf(name, sizeof name, "func_%08X", entry);
    return dlsym(handle, name);
}

int psx_overlay_posix_library_close(void* handle) {
    if (!handle) return 0;
    return dlclose(handle);
}
