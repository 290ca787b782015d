#include "platform/os/Libraries.h"

#include <dlfcn.h>

void* LoadLibrary(const std::string& fileName) {
    // Its symbols stay its own: nothing loaded later binds to them by chance.
    return dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* GetProcAddress(void* library, const char* name) { return dlsym(library, name); }

void FreeLibrary(void* library) { dlclose(library); }
