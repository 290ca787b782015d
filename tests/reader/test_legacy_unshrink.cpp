// The shrink decoder over hand-made code streams.
#include <gtest/gtest.h>

#include <functional>

#include "tests/reader/test_legacy_support.h"

namespace {

// Codes of a shrunk stream, each written with the code size in force.
class TShrinkWriter {
public:
    TShrinkWriter& Code(unsigned code) {
        FBits.Put(code, FSize);
        return *this;
    }
    TShrinkWriter& Codes(std::initializer_list<unsigned> codes) {
        for (unsigned c : codes)
            Code(c);
        return *this;
    }
    TShrinkWriter& Widen() {
        Code(256).Code(1);
        ++FSize;
        return *this;
    }
    TShrinkWriter& PartialClear() { return Code(256).Code(2); }
    int Size() const { return FSize; }
    const std::string& Bytes() const { return FBits.Bytes(); }

private:
    TBitWriter FBits;
    int FSize = 9;
};

struct TShrinkCase {
    const char* Name;
    std::function<void(TShrinkWriter&)> Write;
    std::string Expected;
};

const std::vector<TShrinkCase> Cases = {
    {"first code is a literal", [](TShrinkWriter& w) { w.Code(65); }, "A"},
    {"codes name the strings defined so far", [](TShrinkWriter& w) { w.Codes({65, 66, 257}); },
     "ABAB"},
    {"code about to be defined", [](TShrinkWriter& w) { w.Codes({65, 257}); }, "AAA"},
    {"code about to be defined, after longer strings",
     [](TShrinkWriter& w) { w.Codes({65, 66, 257, 259}); }, "ABABABA"},
    {"wider codes from the very next code",
     [](TShrinkWriter& w) { w.Code(65).Widen().Codes({66, 257}); }, "ABAB"},
    // 257 "AB" keeps its child 259 "ABB"; 258 "BA" and 259 are freed and given out again from
    // 258: 258 becomes "BA" again, 259 is the code about to be defined ("ABA").
    {"partial clear frees the leaves",
     [](TShrinkWriter& w) { w.Codes({65, 66, 257, 66}).PartialClear().Codes({257, 259, 258}); },
     "ABABB" "AB" "ABA" "BA"},
    {"partial clear keeps the code size",
     [](TShrinkWriter& w) {
         w.Code(65).Widen().Codes({66, 257, 66}).PartialClear().Codes({257, 259, 258});
     },
     "ABABB" "AB" "ABA" "BA"},
    {"other control values are ignored",
     [](TShrinkWriter& w) { w.Codes({65, 256, 3, 66, 257}); }, "ABAB"},
    {"no data", [](TShrinkWriter&) {}, ""},
    {"a code size above 13 bits ends the entry",
     [](TShrinkWriter& w) {
         w.Code(65).Widen().Widen().Widen().Widen().Code(66).Codes({256, 1}).Codes({67, 68});
     },
     "AB"},
    // After the clear, 257 is defined with itself as prefix: its string never ends.
    {"an endless string ends the entry",
     [](TShrinkWriter& w) { w.Codes({65, 66, 257}).PartialClear().Codes({67, 257, 65}); },
     "ABABC"},
};

TEST(Unshrink, HandMadeStreams) {
    for (const TShrinkCase& c : Cases) {
        SCOPED_TRACE(c.Name);
        TShrinkWriter w;
        c.Write(w);
        TLegacyRun run;
        EXPECT_EQ(run.Decode(w.Bytes(), 1, 0, static_cast<int64_t>(c.Expected.size()) + 64), c.Expected);
    }
}

// A writer that leaves out a last byte holding only the high zero bits of the last code: the
// missing bits read as zeros, and decoding ends there instead of going on with codes made of
// nothing but zeros.
TEST(Unshrink, DecodingEndsWhereTheDataEnds) {
    TShrinkWriter w;
    w.Codes({65, 66}).Widen().Codes({67, 68, 69});
    ASSERT_EQ(w.Bytes().size(), 9u);
    ASSERT_EQ(w.Bytes().back(), '\0');
    for (int64_t size : {5, 100000}) {
        SCOPED_TRACE(size);
        TLegacyRun run;
        EXPECT_EQ(run.Decode(w.Bytes().substr(0, 8), 1, 0, size), "ABCDE");
        EXPECT_GE(run.Work.CompressedLeft, -ReadAheadLimit);
    }
}

// Every code k from 257 on, sent while it is being defined, spells k - 255 letters: strings
// grow past the stack's small-copy path and the output passes several full blocks.
TEST(Unshrink, LongStringsAcrossOutputBlocks) {
    TShrinkWriter w;
    w.Code(65);
    std::string expected = "A";
    for (unsigned code = 257; code <= 2355; ++code) {
        if (code >= (1u << w.Size()))
            w.Widen();
        w.Code(code);
        expected.append(code - 255, 'A');
    }
    TLegacyRun run;
    const std::string out = run.Decode(w.Bytes(), 1, 0, static_cast<int64_t>(expected.size()));
    EXPECT_EQ(out.size(), expected.size());
    EXPECT_TRUE(out == expected);
}

// The dictionary fills up: once all 8192 codes are taken, codes still decode and nothing new
// is defined until a partial clear frees some.
TEST(Unshrink, FullDictionaryThenPartialClear) {
    TShrinkWriter w;
    std::string expected;
    w.Code(66);
    expected += "B";
    // 257.. are "BA", "AA", "AA"... literal pairs fill the dictionary with two-letter strings.
    for (int i = 0; i < 8000; ++i) {
        w.Code(65);
        expected += "A";
    }
    while (w.Size() < 13)
        w.Widen();
    w.Codes({257, 8191, 66});   // 8191 was defined last ("AA"); nothing new is defined now
    expected += "BA" "AA" "B";
    w.PartialClear();           // every code is a leaf: all free again, next free is 257
    w.Codes({67, 257});         // 257 := "BC" (prefix 66, the last code before the clear)
    expected += "C" "BC";
    TLegacyRun run;
    EXPECT_EQ(run.Decode(w.Bytes(), 1, 0, static_cast<int64_t>(expected.size())), expected);
}

}  // namespace
