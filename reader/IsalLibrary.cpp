#include "reader/IsalLibrary.h"

#include <dlfcn.h>

bool LoadIsalInflater(const char* libraryName, TIsalInflater& inflater) {
    void* library = dlopen(libraryName, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
    void* init = dlsym(library, "isal_inflate_init");
    void* inflate = dlsym(library, "isal_inflate");
    if (init == nullptr || inflate == nullptr) {
        dlclose(library);
        return false;
    }
    // Never closed: the entry points are used until the process ends.
    inflater.InflateInit = reinterpret_cast<void (*)(inflate_state*)>(init);
    inflater.Inflate = reinterpret_cast<int (*)(inflate_state*)>(inflate);
    return true;
}

const TIsalInflater* IsalInflater() {
    static const TIsalInflater* const loaded = [] {
        static TIsalInflater inflater;
        return LoadIsalInflater(IsalLibraryName, inflater) ? &inflater : nullptr;
    }();
    return loaded;
}
