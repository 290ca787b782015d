#pragma once
// Numbered string resources: a module registers its table once, LoadStr looks a text up by number.
#include <string>
#include <utility>

struct TResourceString {
    int Ident;
    const char* Text;
};

// Adds a table of texts; later registrations of the same number win.
void RegisterStringTable(const TResourceString* table, size_t count);
// The text registered under Ident, or "" when there is none.
std::string LoadStr(int Ident);
