// The explode method's table builder and its code-length lists.
#include <gtest/gtest.h>

#include <new>
#include <random>

#include "reader/HuffmanTables.h"
#include "tests/reader/test_legacy_support.h"

// Table blocks come from the nothrow form of new[]; a test can make the n-th one fail.
namespace {
int AllocationsUntilFailure = -1;   // -1: never fail
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (AllocationsUntilFailure == 0)
        return nullptr;
    if (AllocationsUntilFailure > 0)
        --AllocationsUntilFailure;
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

using TLengths = std::vector<uint16_t>;

struct TTree {
    THuffmanEntry* Top = nullptr;
    ~TTree() { FreeHuffmanTables(Top); }
};

// Canonical codes as a coder assigns them: shorter codes first, by symbol within a length;
// the value holds the code's first bit as its most significant one.
std::vector<uint32_t> CanonicalCodes(const TLengths& lengths) {
    unsigned count[17] = {};
    for (uint16_t l : lengths)
        if (l)
            ++count[l];
    // next[len]: the first code of that length
    uint32_t next[17] = {};
    uint32_t code = 0;
    for (int len = 1; len <= 16; ++len) {
        code = (code + count[len - 1]) << 1;
        next[len] = code;
    }
    std::vector<uint32_t> codes(lengths.size());
    for (size_t i = 0; i < lengths.size(); ++i)
        if (lengths[i])
            codes[i] = next[lengths[i]]++;
    return codes;
}

uint32_t Reversed(uint32_t code, int len) {
    uint32_t r = 0;
    for (int i = 0; i < len; ++i)
        r |= ((code >> i) & 1u) << (len - 1 - i);
    return r;
}

// Follows the tables as the decoding loop does, over index bits (the stream's bits already
// complemented); the leaf reached, or nullptr at an invalid entry. `used` counts the bits.
const THuffmanEntry* Walk(const THuffmanEntry* table, int width, uint64_t index, int& used) {
    used = 0;
    const THuffmanEntry* e = table + (index & ((1u << width) - 1));
    while (e->Kind > hkLiteral) {
        if (e->Kind == hkInvalid)
            return nullptr;
        index >>= e->Bits;
        used += e->Bits;
        const int sub = e->Kind - 16;
        e = e->SubTable + (index & ((1u << sub) - 1));
    }
    used += e->Bits;
    return e;
}

constexpr unsigned TestBase(unsigned i) { return 1000 + i; }
constexpr unsigned TestExtra(unsigned i) { return i % 15; }

struct TTestValues {
    uint16_t Bases[MaxHuffmanSymbols];
    uint16_t Extras[MaxHuffmanSymbols];
    TTestValues() {
        for (unsigned i = 0; i < MaxHuffmanSymbols; ++i) {
            Bases[i] = static_cast<uint16_t>(TestBase(i));
            Extras[i] = static_cast<uint16_t>(TestExtra(i));
        }
    }
};
const TTestValues Values;

// Every index of up to the longest code's bits must lead either to the symbol whose code it
// starts with, consuming exactly that code's length, or to an invalid entry where no code
// starts; and every symbol must be reachable.
void ExpectTablesDecode(const TLengths& lengths, unsigned simple, const TTree& tree, int width,
                        bool complete) {
    const std::vector<uint32_t> codes = CanonicalCodes(lengths);
    int maxLen = 0;
    for (uint16_t l : lengths)
        maxLen = std::max<int>(maxLen, l);
    std::vector<int> owner(size_t(1) << maxLen, -1);
    for (size_t s = 0; s < lengths.size(); ++s) {
        if (!lengths[s])
            continue;
        const uint32_t r = Reversed(codes[s], lengths[s]);
        for (uint32_t hi = 0; hi < (1u << (maxLen - lengths[s])); ++hi)
            owner[r | (hi << lengths[s])] = static_cast<int>(s);
    }
    for (uint32_t index = 0; index < owner.size(); ++index) {
        int used = 0;
        const THuffmanEntry* e = Walk(tree.Top, width, index, used);
        const int s = owner[index];
        if (s < 0) {
            ASSERT_FALSE(complete) << "index " << index;
            ASSERT_EQ(e, nullptr) << "index " << index << " owned by no code";
            continue;
        }
        ASSERT_NE(e, nullptr) << "index " << index;
        ASSERT_EQ(used, lengths[s]) << "symbol " << s;
        if (static_cast<unsigned>(s) < simple) {
            ASSERT_EQ(e->Kind, s < 256 ? hkLiteral : hkHighSymbol);
            ASSERT_EQ(e->Value, s);
        } else {
            ASSERT_EQ(e->Kind, TestExtra(s - simple));
            ASSERT_EQ(e->Value, TestBase(s - simple));
        }
    }
}

struct TBuildCase {
    const char* Name;
    TLengths Lengths;
    int WidthIn;
    int Result;
    int WidthOut;
};

TLengths Repeat(unsigned n, uint16_t length) { return TLengths(n, length); }
TLengths Join(TLengths a, const TLengths& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<TBuildCase> BuildCases = {
    {"all unused", {0, 0, 0}, 7, hrOk, 0},
    {"one code of length 1", {1}, 7, hrOk, 1},
    {"two codes of length 1", {1, 1}, 7, hrOk, 1},
    {"three codes of length 1", {1, 1, 1}, 7, hrOverSubscribed, 1},
    {"complete 1 2 3 3", {1, 2, 3, 3}, 7, hrOk, 3},
    {"incomplete 1 2 3", {1, 2, 3}, 7, hrIncomplete, 3},
    {"incomplete 2 2 2", {2, 2, 2}, 9, hrIncomplete, 2},
    {"over-subscribed deep", Join(Repeat(2, 1), {16}), 7, hrOverSubscribed, 7},
    {"256 literals of length 8", Repeat(256, 8), 9, hrOk, 8},
    {"width raised to the shortest code", Repeat(8, 3), 1, hrOk, 3},
    // 1, 2, ... 15, 16, 16: every level of sub-tables below a 7-bit first level.
    {"chain down to 16 bits",
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 16}, 7, hrOk, 7},
    {"67 codes, 6 and 7 bits", Join(Repeat(63, 6), Repeat(4, 7)), 7, hrOverSubscribed, 7},
    {"64 codes of 6 bits", Repeat(64, 6), 7, hrOk, 6},
    {"zeros between codes", {0, 2, 0, 2, 2, 0, 3, 3}, 8, hrOk, 3},
    {"zeros, incomplete", {0, 2, 0, 2, 0, 3}, 8, hrIncomplete, 3},
};

TEST(BuildHuffmanTables, ResultAndWidthByLengthSet) {
    for (const TBuildCase& c : BuildCases) {
        SCOPED_TRACE(c.Name);
        TTree tree;
        int width = c.WidthIn;
        const int result = BuildHuffmanTables(c.Lengths.data(), static_cast<unsigned>(c.Lengths.size()),
                                              0, Values.Bases, Values.Extras, tree.Top, width);
        EXPECT_EQ(result, c.Result);
        EXPECT_EQ(width, c.WidthOut);
        const bool built = result == hrOk || result == hrIncomplete;
        const bool anyCode = std::any_of(c.Lengths.begin(), c.Lengths.end(), [](uint16_t l) { return l; });
        EXPECT_EQ(tree.Top != nullptr, built && anyCode);
        if (built && anyCode)
            ExpectTablesDecode(c.Lengths, 0, tree, width, result == hrOk && c.Lengths.size() > 1);
    }
}

TEST(BuildHuffmanTables, SimpleSymbolsAndBaseValues) {
    // Symbols below the simple count are literals (below 256) or high symbols; the others take
    // their value and extra-bit count from the tables given.
    for (unsigned simple : {0u, 100u, 256u, 270u, 288u}) {
        SCOPED_TRACE(simple);
        TLengths set(288, 9);   // 256 + 32 nine-bit codes: 288/512, incomplete
        TTree tree;
        int width = 9;
        const int result = BuildHuffmanTables(set.data(), 288, simple, Values.Bases, Values.Extras,
                                              tree.Top, width);
        EXPECT_EQ(result, hrIncomplete);
        ExpectTablesDecode(set, simple, tree, width, false);
    }
}

// Random code sets: complete ones, incomplete ones and ones with unused symbols, under random
// first-level widths. Each must build tables that decode exactly its codes.
TEST(BuildHuffmanTables, RandomLengthSetsDecodeExactly) {
    std::mt19937 rng(20241215);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Split random leaves of a code tree (no deeper than 16) until it has the symbols.
        const unsigned codes = 2 + rng() % 200;
        std::vector<uint16_t> leaves = {0};
        while (leaves.size() < codes) {
            const size_t i = rng() % leaves.size();
            if (leaves[i] == 16)
                continue;
            const uint16_t depth = static_cast<uint16_t>(leaves[i] + 1);
            leaves[i] = depth;
            leaves.push_back(depth);
        }
        std::shuffle(leaves.begin(), leaves.end(), rng);
        const bool dropSome = rng() % 2;
        if (dropSome)
            leaves[0] = 0;
        TLengths lengths = leaves;
        const unsigned unused = rng() % 3 == 0 ? rng() % (MaxHuffmanSymbols - codes + 1) : 0;
        for (unsigned i = 0; i < unused; ++i)
            lengths.insert(lengths.begin() + rng() % (lengths.size() + 1), 0);
        const unsigned simple = rng() % (lengths.size() + 1);
        int width = 1 + rng() % 12;

        TTree tree;
        const int result = BuildHuffmanTables(lengths.data(), static_cast<unsigned>(lengths.size()),
                                              simple, Values.Bases, Values.Extras, tree.Top, width);
        int maxLen = 0, used = 0;
        for (uint16_t l : lengths) {
            maxLen = std::max<int>(maxLen, l);
            used += l != 0;
        }
        const bool complete = !dropSome;
        EXPECT_EQ(result, complete || maxLen == 1 ? hrOk : hrIncomplete);
        ExpectTablesDecode(lengths, simple, tree, width, complete && used > 1);
    }
}

TEST(BuildHuffmanTables, OutOfMemoryLeavesNothingAllocated) {
    // The chain code forces several blocks; each failure point must release the ones before it.
    const TLengths lengths = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 16};
    for (int failAt = 0; failAt < 4; ++failAt) {
        SCOPED_TRACE(failAt);
        THuffmanEntry* top = nullptr;
        int width = 3;
        AllocationsUntilFailure = failAt;
        const int result = BuildHuffmanTables(lengths.data(), 17, 0, Values.Bases, Values.Extras,
                                              top, width);
        AllocationsUntilFailure = -1;
        EXPECT_EQ(result, hrOutOfMemory);
        EXPECT_EQ(top, nullptr);
    }
}

struct TListCase {
    const char* Name;
    std::string Bytes;
    unsigned Count;
    int Result;
    TLengths Lengths;   // expected when Result is 0
};

const std::vector<TListCase> ListCases = {
    {"first byte 0 holds one pair", std::string("\x00\x00", 2), 1, hrOk, {1}},
    {"lengths run 1 to 16", std::string("\x00\x0F", 2), 1, hrOk, {16}},
    {"repeat of 16", std::string("\x00\xF3", 2), 16, hrOk, Repeat(16, 4)},
    {"two pairs", std::string("\x01\x21\x10", 3), 5, hrOk, {2, 2, 2, 1, 1}},
    {"exactly 64", std::string("\x03\xF5\xF5\xF5\xF5", 5), 64, hrOk, Repeat(64, 6)},
    {"65 lengths for 64", std::string("\x04\xF5\xF5\xF5\xF5\x05", 6), 64, hrBadLengthList, {}},
    {"48 lengths for 64", std::string("\x02\xF5\xF5\xF5", 4), 64, hrBadLengthList, {}},
    {"list cut short", std::string("\x05\xF5", 2), 64, hrBadLengthList, {}},
};

TEST(ReadTreeLengths, RunLengthCodedLists) {
    for (const TListCase& c : ListCases) {
        SCOPED_TRACE(c.Name);
        TLegacyRun run;
        run.Prepare(c.Bytes, 6, 0, 0);
        TLengths lengths(256, 0);
        EXPECT_EQ(ReadTreeLengths(run.Work, lengths.data(), c.Count), c.Result);
        if (c.Result == hrOk) {
            lengths.resize(c.Count);
            EXPECT_EQ(lengths, c.Lengths);
        }
    }
}

}  // namespace
