// Arbitrary bytes as the data of an imploded entry, under the flags byte's dictionary and
// literal-tree bits. With bit 7 of the flags set, the bytes go to the table builder instead as
// a length set (0 to 16 each), and every code of it must decode to its own symbol.
#include <algorithm>
#include <cstdlib>

#include "fuzz/LegacyFuzzRun.h"
#include "reader/HuffmanTables.h"

namespace {

void CheckTables(const uint8_t* data, size_t size) {
    if (size < 2)
        return;
    const unsigned simple = data[0] * MaxHuffmanSymbols / 255;
    int width = 1 + data[1] % 16;
    data += 2;
    size -= 2;
    const unsigned n = static_cast<unsigned>(std::min<size_t>(size, MaxHuffmanSymbols));
    uint16_t lengths[MaxHuffmanSymbols];
    uint16_t bases[MaxHuffmanSymbols], extras[MaxHuffmanSymbols];
    unsigned count[17] = {};
    for (unsigned i = 0; i < n; ++i) {
        lengths[i] = data[i] % 17;
        bases[i] = static_cast<uint16_t>(1000 + i);
        extras[i] = static_cast<uint16_t>(i % 15);
        ++count[lengths[i]];
    }
    THuffmanEntry* top = nullptr;
    const int result = BuildHuffmanTables(lengths, n, simple, bases, extras, top, width);
    if (result != hrOk && result != hrIncomplete) {
        if (top != nullptr)
            std::abort();
        return;
    }
    // Canonical codes: shorter first, by symbol within a length.
    count[0] = 0;
    uint32_t next[17] = {};
    uint32_t code = 0;
    for (int len = 1; len <= 16; ++len) {
        code = (code + count[len - 1]) << 1;
        next[len] = code;
    }
    for (unsigned s = 0; s < n; ++s) {
        const int len = lengths[s];
        if (len == 0)
            continue;
        const uint32_t c = next[len]++;
        uint32_t index = 0;   // the code's first bit lowest, as the stream delivers it
        for (int i = 0; i < len; ++i)
            index |= ((c >> (len - 1 - i)) & 1u) << i;
        int used = 0;
        const THuffmanEntry* e = top + (index & BitMask[width]);
        while (e->Kind > hkLiteral) {
            if (e->Kind == hkInvalid)
                std::abort();
            index >>= e->Bits;
            used += e->Bits;
            const int sub = e->Kind - 16;
            e = e->SubTable + (index & BitMask[sub]);
        }
        used += e->Bits;
        const bool simpleSymbol = s < simple;
        const unsigned kind = simpleSymbol ? (s < 256 ? hkLiteral : hkHighSymbol) : extras[s - simple];
        const unsigned value = simpleSymbol ? s : bases[s - simple];
        if (used != len || e->Kind != kind || e->Value != value)
            std::abort();
    }
    FreeHuffmanTables(top);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TLegacyFuzzRun run;
    if (size > 0 && (data[0] & 0x80)) {
        CheckTables(data + 1, size - 1);
        return 0;
    }
    if (run.Prepare(data, size, 6))
        run.Run(Explode);
    return 0;
}
