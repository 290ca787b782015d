/*
 * Keeps one process-wide map from resource number to text, filled by RegisterStringTable and read
 * by LoadStr.
 */
#include "platform/rtl/Resources.h"

#include <map>

namespace {
// A function-local static is built on first use, so it is ready even for registrations made during
// static initialisation.
std::map<int, std::string>& StringTable() {
    static std::map<int, std::string> table;
    return table;
}
}  // namespace

void RegisterStringTable(const TResourceString* table, size_t count) {
    for (size_t i = 0; i < count; ++i) StringTable()[table[i].Ident] = table[i].Text;
}

std::string LoadStr(int Ident) {
    auto& table = StringTable();
    auto it = table.find(Ident);
    return it == table.end() ? std::string() : it->second;
}
