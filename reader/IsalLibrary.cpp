/*
 * Takes the inflater's two entry points from a shared library named at run time, and unloads the
 * library again when either is missing. IsalInflater runs that load only once, in a function-local
 * static, so a failed load is remembered too and every later call returns the same pointer or
 * nullptr.
 */
#include "reader/IsalLibrary.h"

#include "platform/os/Libraries.h"

bool LoadIsalInflater(const char* libraryName, TIsalInflater& inflater) {
    void* library = LoadLibrary(libraryName);
    if (library == nullptr) return false;
    void* init = GetProcAddress(library, "isal_inflate_init");
    void* inflate = GetProcAddress(library, "isal_inflate");
    if (init == nullptr || inflate == nullptr) {
        FreeLibrary(library);
        return false;
    }
    // Never let go: the entry points are used until the process ends.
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
