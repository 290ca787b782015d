#pragma once
// Shared libraries loaded while the program runs, and their entry points looked up by name.
#include <string>

// The library of that file name, looked for as the system's loader looks for the libraries a
// program names (a bare name such as "libisal.so.2" in the loader's folders), its own
// dependencies bound at once; nullptr where it cannot be loaded.
void* LoadLibrary(const std::string& fileName);
// The named entry point of a loaded library; nullptr where it has none.
void* GetProcAddress(void* library, const char* name);
// Lets go of a library whose entry points nothing uses any more.
void FreeLibrary(void* library);
