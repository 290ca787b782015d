// ISA-L's inflater, taken from its shared library at run time: a program built with it still
// starts, and decodes deflated entries with zlib, on a machine that lacks the library.
#pragma once

struct inflate_state;

// The library's two entry points that the inflater calls.
struct TIsalInflater {
    void (*InflateInit)(inflate_state* state) = nullptr;
    int (*Inflate)(inflate_state* state) = nullptr;
};

// The name the library is loaded by: its version's, whose inflate_state is the one compiled in.
inline constexpr const char* IsalLibraryName = "libisal.so.2";

// Loads the library of that name and takes both entry points from it; false, with nothing taken
// and nothing left loaded, where it cannot be loaded or lacks one of them.
bool LoadIsalInflater(const char* libraryName, TIsalInflater& inflater);

// The process's inflater from IsalLibraryName, loaded at the first call (from whichever thread;
// later calls wait for it and reuse it); nullptr where the library cannot be had.
const TIsalInflater* IsalInflater();
