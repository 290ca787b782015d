// Decoding tables of the explode method: canonical codes from their lengths, resolved by a
// first-level table of Width index bits and sub-tables for the longer codes.
#include "reader/HuffmanTables.h"

#include <algorithm>
#include <new>

namespace {

// A new table of 2^bits entries, every one invalid until the builder fills it, hung behind the
// table allocated before it (or made the top of the chain). Empty when memory is short.
THuffmanEntry* AllocateTable(unsigned bits, THuffmanEntry*& top, THuffmanEntry*& last) {
    const unsigned size = 1u << bits;
    THuffmanEntry* block = new (std::nothrow) THuffmanEntry[size + 1];
    if (block == nullptr)
        return nullptr;
    block[0].SubTable = nullptr;
    for (unsigned i = 1; i <= size; ++i)
        block[i].Kind = hkInvalid;
    THuffmanEntry* table = block + 1;
    if (last == nullptr)
        top = table;
    else
        last[-1].SubTable = table;
    last = table;
    return table;
}

}  // namespace

int BuildHuffmanTables(const uint16_t* Lengths, unsigned Count, unsigned SimpleCount,
                       const uint16_t* Bases, const uint16_t* Extras, THuffmanEntry*& Top,
                       int& Width) {
    Top = nullptr;
    if (Count > MaxHuffmanSymbols)
        return hrOverSubscribed;

    unsigned count[MaxHuffmanCodeLength + 1] = {};
    for (unsigned i = 0; i < Count; ++i) {
        if (Lengths[i] > MaxHuffmanCodeLength)
            return hrOverSubscribed;
        ++count[Lengths[i]];
    }
    if (count[0] == Count) {
        Width = 0;
        return hrOk;
    }

    int minLen = 1;
    while (count[minLen] == 0)
        ++minLen;
    int maxLen = MaxHuffmanCodeLength;
    while (count[maxLen] == 0)
        --maxLen;
    Width = std::clamp(Width, minLen, maxLen);
    const int width = Width;

    // Over-subscribed sets are refused; the codes an incomplete set leaves free become extra
    // codes of the longest length and decode as invalid.
    int spare = 1 << minLen;
    for (int len = minLen; len < maxLen; ++len) {
        spare -= static_cast<int>(count[len]);
        if (spare < 0)
            return hrOverSubscribed;
        spare *= 2;
    }
    spare -= static_cast<int>(count[maxLen]);
    if (spare < 0)
        return hrOverSubscribed;
    count[maxLen] += static_cast<unsigned>(spare);

    // Symbols by code length, and by symbol number within a length.
    unsigned offset[MaxHuffmanCodeLength + 1] = {};
    for (int len = 2; len <= maxLen; ++len)
        offset[len] = offset[len - 1] + count[len - 1];
    uint16_t sorted[MaxHuffmanSymbols];
    unsigned symbols = 0;
    for (unsigned i = 0; i < Count; ++i)
        if (Lengths[i] != 0) {
            sorted[offset[Lengths[i]]++] = static_cast<uint16_t>(i);
            ++symbols;
        }

    THuffmanEntry* tables[MaxHuffmanCodeLength] = {};
    unsigned tableBits[MaxHuffmanCodeLength] = {};
    unsigned saved[MaxHuffmanCodeLength] = {};
    THuffmanEntry* last = nullptr;
    unsigned code = 0;   // bit-reversed, so that it indexes the tables directly
    int level = -1;
    int done = -width;   // code bits resolved by the tables above the current one
    unsigned p = 0;

    // Once every symbol has its code, only the filler codes of an incomplete set remain; their
    // entries are invalid already, and an absent sub-table reads as invalid just the same.
    for (int len = minLen; len <= maxLen && p < symbols; ++len) {
        for (unsigned left = count[len]; left-- > 0 && p < symbols;) {
            while (len > done + width) {
                ++level;
                done += width;
                const int limit = std::min(maxLen - done, width);
                int j = len - done;
                if ((1u << j) > left + 1) {
                    // Too few codes of this length for a j-bit table: see how far the longer
                    // codes fill it.
                    unsigned f = (1u << j) - (left + 1);
                    int k = len;
                    for (;;) {
                        if (++j >= limit)
                            break;
                        f <<= 1;
                        if (f <= count[++k])
                            break;
                        f -= count[k];
                    }
                }
                THuffmanEntry* table = AllocateTable(static_cast<unsigned>(j), Top, last);
                if (table == nullptr) {
                    FreeHuffmanTables(Top);
                    return hrOutOfMemory;
                }
                tables[level] = table;
                tableBits[level] = static_cast<unsigned>(j);
                if (level > 0) {
                    // The link consumes width bits. A parent wider than that (a table that
                    // grew past its limit) indexes further bits, so the link goes into every
                    // entry that shares its low width bits, as a leaf would.
                    saved[level] = code;
                    THuffmanEntry link;
                    link.Kind = static_cast<uint8_t>(16 + j);
                    link.Bits = static_cast<uint8_t>(width);
                    link.SubTable = table;
                    THuffmanEntry* parent = tables[level - 1];
                    const unsigned parentSize = 1u << tableBits[level - 1];
                    for (unsigned i = code >> (done - width); i < parentSize; i += 1u << width)
                        parent[i] = link;
                }
            }

            THuffmanEntry entry;
            entry.Bits = static_cast<uint8_t>(len - done);
            if (sorted[p] < SimpleCount) {
                entry.Kind = sorted[p] < 256 ? hkLiteral : hkHighSymbol;
                entry.Value = sorted[p];
                ++p;
            } else if (sorted[p] - SimpleCount >= MaxHuffmanSymbols) {
                entry.Kind = hkInvalid;
            } else {
                entry.Kind = static_cast<uint8_t>(Extras[sorted[p] - SimpleCount] & 0xFF);
                entry.Value = Bases[sorted[p] - SimpleCount];
                ++p;
            }

            THuffmanEntry* table = tables[level];
            const unsigned size = 1u << tableBits[level];
            const unsigned step = 1u << (len - done);
            for (unsigned i = code >> done; i < size; i += step)
                table[i] = entry;

            unsigned bit = 1u << (len - 1);
            while (code & bit) {
                code ^= bit;
                bit >>= 1;
            }
            code ^= bit;

            while ((code & ((1u << done) - 1)) != saved[level]) {
                --level;
                done -= width;
            }
        }
    }
    return (spare != 0 && maxLen != 1) ? hrIncomplete : hrOk;
}

int ReadTreeLengths(TUnZipWork& work, uint16_t* Lengths, unsigned Count) {
    ReadInputByte(work, work.LastInputByte);
    const unsigned pairs = (work.LastInputByte & 0xFF) + 1u;
    unsigned k = 0;
    for (unsigned i = 0; i < pairs; ++i) {
        ReadInputByte(work, work.LastInputByte);
        const uint16_t length = static_cast<uint16_t>((work.LastInputByte & 0x0F) + 1);
        const unsigned repeat = ((work.LastInputByte >> 4) & 0x0F) + 1u;
        if (k + repeat > Count)
            return hrBadLengthList;
        std::fill(Lengths + k, Lengths + k + repeat, length);
        k += repeat;
    }
    return k == Count ? hrOk : hrBadLengthList;
}
