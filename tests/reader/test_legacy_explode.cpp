// The implode decoder over hand-made streams: code-length lists, literals and matches under
// all four layouts, and the ways an entry's trees can be refused.
#include <gtest/gtest.h>

#include <functional>
#include <new>

#include "reader/ZephUnZip.h"
#include "tests/reader/test_legacy_support.h"

// Table blocks come from the nothrow form of new[]; a test can make them fail.
namespace {
// Read only by the nothrow operator new[] below; set only around the one decode that is meant to
// hit an out-of-memory path.
bool FailTableAllocations = false;
}

// Replacing the global nothrow array form affects every nothrow new[] in the test program, not
// just the decoder's table blocks. While FailTableAllocations is set, each call returns nullptr
// without allocating.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (FailTableAllocations)
        return nullptr;
    // Otherwise forwards to the throwing form and turns any exception into nullptr, as the nothrow
    // contract requires.
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

using TLengths = std::vector<uint16_t>;

// With this flag a distance sends 7 low bits raw instead of 6, so the farthest distance is 8192
// instead of 4096.
constexpr uint16_t BigWindow = 0x02;
// With this flag a literal length list comes first, literals are tree-coded instead of sent as 8
// raw bits, and the shortest match is 3 instead of 2.
constexpr uint16_t LiteralTree = 0x04;

// Lengths of a complete code whose longest codes have `depth` bits: a chain 1, 2, ... depth,
// depth, then the shortest codes split until there are n.
TLengths DeepLengths(unsigned n, uint16_t depth) {
    // The chain 1..depth plus a second depth has Kraft sum 1, e.g. depth 3 gives 1,2,3,3 =
    // 1/2+1/4+1/8+1/8. If n is below depth+1, more than n lengths come back.
    TLengths leaves;
    for (uint16_t d = 1; d <= depth; ++d)
        leaves.push_back(d);
    leaves.push_back(depth);
    // Replacing one code of length L with two of length L+1 keeps the sum at 1. For example,
    // 1,2,3,3 becomes 2,2,3,3,2.
    while (leaves.size() < n) {
        auto shortest = std::min_element(leaves.begin(), leaves.end());
        ++*shortest;
        leaves.push_back(*shortest);
    }
    return leaves;
}

// The defaults are complete flat codes: 256 codes of 8 bits and 64 of 6 bits each fill the code
// space exactly.
struct TTrees {
    TLengths Literal = TLengths(256, 8);
    TLengths Length = TLengths(64, 6);
    TLengths Distance = TLengths(64, 6);
};

// Canonical codes, shorter first and by symbol within a length; first bit most significant.
std::vector<uint32_t> CanonicalCodes(const TLengths& lengths) {
    unsigned count[17] = {};
    for (uint16_t l : lengths)
        ++count[l];
    // A length of 0 would otherwise push every later code up by one.
    count[0] = 0;
    uint32_t next[17] = {};
    uint32_t code = 0;
    // Each length's first code is the previous length's first code plus its count, doubled. For
    // lengths {1,2,2}, next[1]=0 and next[2]=2, so the codes are 0, 10 and 11.
    for (int len = 1; len <= 16; ++len) {
        code = (code + count[len - 1]) << 1;
        next[len] = code;
    }
    std::vector<uint32_t> codes(lengths.size());
    for (size_t i = 0; i < lengths.size(); ++i)
        codes[i] = next[lengths[i]]++;
    return codes;
}

// Run-length coded list: a count byte, then (repeat - 1) << 4 | (length - 1) pairs.
std::string LengthList(const TLengths& lengths) {
    std::string pairs;
    for (size_t i = 0; i < lengths.size();) {
        size_t run = 1;
        // A run stops at 16 because its repeat count has only 4 bits.
        while (run < 16 && i + run < lengths.size() && lengths[i + run] == lengths[i])
            ++run;
        pairs += static_cast<char>((run - 1) << 4 | (lengths[i] - 1));
        i += run;
    }
    // For 64 lengths of 6 this gives four pairs of 0xF5 behind a count byte of 3, five bytes in
    // all.
    return static_cast<char>(pairs.size() - 1) + pairs;
}

class TImplodeWriter {
public:
    // Every list goes out as whole bytes before any code bit, in the order literal (only with
    // LiteralTree), length, then distance. The tests below rely on this order when they splice
    // lists together.
    TImplodeWriter(uint16_t flags, const TTrees& trees = {}) : FFlags(flags), FTrees(trees) {
        std::string lists;
        if (flags & LiteralTree)
            lists += LengthList(trees.Literal);
        lists += LengthList(trees.Length) + LengthList(trees.Distance);
        for (char c : lists)
            FBits.AlignedByte(static_cast<uint8_t>(c));
        FLiteralCodes = CanonicalCodes(trees.Literal);
        FLengthCodes = CanonicalCodes(trees.Length);
        FDistanceCodes = CanonicalCodes(trees.Distance);
    }

    // A 1 bit marks a literal and a 0 bit marks a match.
    TImplodeWriter& Literal(uint8_t byte) {
        FBits.Put(1, 1);
        if (FFlags & LiteralTree)
            Code(FLiteralCodes, FTrees.Literal, byte);
        else
            FBits.PutByte(byte);
        return *this;
    }
    TImplodeWriter& Literals(const std::string& bytes) {
        for (char c : bytes)
            Literal(static_cast<uint8_t>(c));
        return *this;
    }
    TImplodeWriter& Match(unsigned distance, unsigned length) {
        FBits.Put(0, 1);
        // Distance order: the raw low bits of distance-1, then its high part as a tree symbol. At
        // the farthest distance the high part is 4095>>6 or 8191>>7, symbol 63 either way.
        const int lowBits = (FFlags & BigWindow) ? 7 : 6;
        const unsigned d = distance - 1;
        FBits.Put(d & ((1u << lowBits) - 1), lowBits);
        Code(FDistanceCodes, FTrees.Distance, d >> lowBits);
        const unsigned l = length - ((FFlags & LiteralTree) ? 3 : 2);
        Code(FLengthCodes, FTrees.Length, std::min(l, 63u));
        // Length symbol 63 is followed by a raw byte of the excess. With flags 0, length 320 gives
        // l=318, symbol 63 and byte 255.
        if (l >= 63)
            FBits.PutByte(static_cast<uint8_t>(l - 63));
        return *this;
    }
    const std::string& Data() const { return FBits.Bytes(); }

private:
    // Codes go out first bit first, every bit complemented.
    void Code(const std::vector<uint32_t>& codes, const TLengths& lengths, unsigned symbol) {
        // A symbol's code length comes from lengths, so a symbol of length 0 writes no bits.
        for (int i = lengths[symbol] - 1; i >= 0; --i)
            FBits.Put(((codes[symbol] >> i) & 1) ^ 1, 1);
    }

    uint16_t FFlags;
    TTrees FTrees;
    TBitWriter FBits;
    std::vector<uint32_t> FLiteralCodes, FLengthCodes, FDistanceCodes;
};

// Byte i is 7i+seed+i/251 mod 256. Bytes 256 apart always differ, by 1 or 2, so a match copied
// from the wrong distance shows.
std::string Pattern(size_t n, unsigned seed = 0) {
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += static_cast<char>((i * 7 + seed + i / 251) % 256);
    return s;
}

// A match as the format defines it, one byte at a time; bytes before the entry's start are 0.
void AppendMatch(std::string& out, size_t distance, size_t length) {
    // Copying one byte at a time lets a match overlap its own output, so distance 1 repeats the
    // last byte. Positions before the start read as zero.
    for (size_t i = 0; i < length; ++i)
        out += out.size() >= distance ? out[out.size() - distance] : '\0';
}

struct TExplodeCase {
    const char* Name;
    uint16_t Flags;
    std::string Data;
    std::string Expected;
};

std::vector<TExplodeCase> DecodingCases() {
    std::vector<TExplodeCase> cases;
    for (uint16_t flags : {0x00, 0x02, 0x04, 0x06}) {
        cases.push_back({"literals", flags, TImplodeWriter(flags).Literals("hello").Data(), "hello"});
        cases.push_back({"distance 1 repeats the last byte", flags,
                         TImplodeWriter(flags).Literals("a").Match(1, 10).Data(), std::string(11, 'a')});
        // The longest match is symbol 63 plus an extra byte of 255: 320 without a literal tree and
        // 321 with one.
        const unsigned shortest = (flags & LiteralTree) ? 3 : 2;
        const unsigned longest = shortest + 63 + 255;
        {
            std::string expected = "abcd";
            AppendMatch(expected, 4, shortest);
            AppendMatch(expected, 1, longest);
            cases.push_back({"shortest and longest match", flags,
                             TImplodeWriter(flags).Literals("abcd").Match(4, shortest).Match(1, longest).Data(),
                             expected});
        }
        {
            // The window size itself, so distance-1 uses every low bit and the top distance
            // symbol.
            const unsigned farthest = (flags & BigWindow) ? 8192 : 4096;
            std::string expected = Pattern(farthest);
            AppendMatch(expected, farthest, 70);
            cases.push_back({"farthest distance", flags,
                             TImplodeWriter(flags).Literals(Pattern(farthest)).Match(farthest, 70).Data(),
                             expected});
        }
        // 12 bytes at distance 10 after two: eight from before the start, then "ab\0\0".
        cases.push_back({"match from before the entry's start", flags,
                         TImplodeWriter(flags).Literals("ab").Match(10, 12).Data(),
                         std::string("ab\0\0\0\0\0\0\0\0ab\0\0", 14)});
    }
    {
        // Matches across the window end, one reaching back over the wrap.
        std::string expected = Pattern(32760);
        // The first match carries the output from 32760 to 32790, past 32768. The second starts at
        // 65530 and ends at 65851, past 65536, reaching 8000 back across it.
        TImplodeWriter w(0x06);
        w.Literals(Pattern(32760)).Match(1, 30);
        AppendMatch(expected, 1, 30);
        const std::string middle = Pattern(65530 - expected.size(), 3);
        w.Literals(middle).Match(8000, 321);
        expected += middle;
        AppendMatch(expected, 8000, 321);
        const std::string tail = Pattern(70000 - expected.size(), 5);
        w.Literals(tail);
        expected += tail;
        cases.push_back({"70000 bytes across window ends", 0x06, w.Data(), expected});
    }
    {
        // Codes of up to 15 and 13 bits go through sub-tables of every tree.
        TTrees deep;
        // Depths 15 and 13 are chosen so that the longest codes reach the decoder's sub-tables.
        deep.Literal = DeepLengths(256, 15);
        deep.Length = DeepLengths(64, 13);
        deep.Distance = DeepLengths(64, 13);
        std::string text;
        for (int i = 0; i < 256; ++i)
            text += static_cast<char>(i);
        TImplodeWriter w(0x06, deep);
        w.Literals(text);
        std::string expected = text;
        for (unsigned k = 0; k < 64; ++k) {
            // Here d = 129k, so d>>7 is k and every distance symbol 0..63 is sent once. Length 3+k
            // sends length symbol k. Later distances reach before the start and copy zeros.
            const unsigned distance = 1 + k * 128 + k;   // every distance code
            const unsigned length = 3 + k;                      // every length code
            w.Match(distance, length);
            AppendMatch(expected, distance, length);
        }
        cases.push_back({"long codes through sub-tables", 0x06, w.Data(), expected});
    }
    return cases;
}

TEST(Explode, HandMadeStreams) {
    for (const TExplodeCase& c : DecodingCases()) {
        SCOPED_TRACE(c.Name + std::string(", flags ") + std::to_string(c.Flags));
        TLegacyRun run;
        // What earlier entries left in the window must not show.
        std::fill(run.WindowBytes.begin(), run.WindowBytes.end(), 0xAA);
        // Method 6 is the ZIP method number for implode. The declared size is the expected length.
        const std::string out =
            run.Decode(c.Data, 6, c.Flags, static_cast<int64_t>(c.Expected.size()));
        EXPECT_EQ(out.size(), c.Expected.size());
        // EXPECT_TRUE keeps a failure from printing strings up to 70000 bytes long.
        EXPECT_TRUE(out == c.Expected);
    }
}

// Trees the entry cannot be decoded with give no output at all.
TEST(Explode, RefusedTreesGiveNoOutput) {
    // 63 six-bit codes and one seven-bit code sum to 127/128, leaving code space unused.
    TLengths incomplete(64, 6);
    incomplete[63] = 7;
    // One five-bit code and 63 six-bit codes sum to 65/64.
    TLengths overSubscribed(64, 6);
    overSubscribed[0] = 5;
    TLengths incompleteLiterals(256, 8);
    incompleteLiterals[255] = 9;
    const std::string good = LengthList(TLengths(64, 6));
    const std::string goodLiterals = LengthList(TLengths(256, 8));
    // Each flat list of 64 sixes is 5 bytes, so dropping 10 bytes leaves only the code bits for
    // "abc" with raw literals. Each case then puts its own lists in front.
    const std::string data = TImplodeWriter(0).Literals("abc").Data().substr(2 * good.size());
    struct TCase {
        const char* Name;
        uint16_t Flags;
        std::string Lists;
    };
    const std::vector<TCase> cases = {
        {"65 lengths for 64", 0, std::string("\x04\xF5\xF5\xF5\xF5\x05", 6) + good},
        {"incomplete length tree", 0, LengthList(incomplete) + good},
        {"over-subscribed distance tree", 0, good + LengthList(overSubscribed)},
        {"incomplete literal tree", 0x04, LengthList(incompleteLiterals) + good + good},
        {"short literal list", 0x04, LengthList(TLengths(200, 8)) + good + good},
        {"over-subscribed distance tree after a literal tree", 0x06,
         goodLiterals + good + LengthList(overSubscribed)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TLegacyRun run;
        EXPECT_EQ(run.Decode(c.Lists + data, 6, c.Flags, 3), "");
    }
}

TEST(Explode, OutOfMemoryIsShownAndGivesNoOutput) {
    TLegacyRun run;
    int shown = 0;
    // The out-of-memory report is expected exactly once, with message id 193, caption "Error" and
    // flags 0.
    run.Reader.OnHandleMessage = [&](TObject*, int id, const std::string& text,
                                     const std::string& caption, unsigned flags, int&) {
        ++shown;
        EXPECT_EQ(id, 193);
        EXPECT_EQ(text, "*** inflate out of memory ***");
        EXPECT_EQ(caption, "Error");
        EXPECT_EQ(flags, 0u);
    };
    // The flag is cleared right after the decode so that later allocations succeed.
    FailTableAllocations = true;
    const std::string out = run.Decode(TImplodeWriter(0).Literals("abc").Data(), 6, 0, 3);
    FailTableAllocations = false;
    EXPECT_EQ(out, "");
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(run.Reader.MessageText, "*** inflate out of memory ***");
}

// Past its data the reservoir repeats the last byte; a decoder that goes on reading there
// fails the entry instead of making up its declared size.
TEST(Explode, ReadingFarPastTheDataFails) {
    for (uint16_t flags : {0x00, 0x02, 0x04, 0x06}) {
        SCOPED_TRACE(flags);
        TLegacyRun run;
        // Two literals against a declared size of 1000000 make the decoder read past the data.
        EXPECT_THROW(run.Decode(TImplodeWriter(flags).Literals("ab").Data(), 6, flags, 1000000),
                     EDataPastItsEnd);
        // Reading past the data stops within the read-ahead limit, and nothing is output.
        EXPECT_GE(run.Work.CompressedLeft, -ReadAheadLimit - 1);
        EXPECT_EQ(run.Output->Size(), 0);
    }
}

TEST(Explode, LastMatchPastTheSizeIsRefused) {
    TLegacyRun run;
    // "ab" plus a match of 10 makes 12 bytes, more than the declared 5.
    EXPECT_THROW(run.Decode(TImplodeWriter(0).Literals("ab").Match(1, 10).Data(), 6, 0, 5),
                 EBiggerThanUncompressed);
}

}  // namespace
