// The reduce decoder over hand-made streams: follower sets, the escape byte 144 and runs.
#include <gtest/gtest.h>

#include <map>

#include "reader/ZephUnZip.h"
#include "tests/reader/test_legacy_support.h"

namespace {

constexpr uint8_t Escape = 144;

int FollowerIndexBits(size_t n) {
    int bits = 1;
    while ((size_t(1) << bits) < n)
        ++bits;
    return bits;
}

// Writes the follower sets, then each byte through the set of the byte before it.
class TReduceWriter {
public:
    explicit TReduceWriter(const std::map<uint8_t, std::string>& sets = {}) : FSets(sets) {
        for (int c = 255; c >= 0; --c) {
            const std::string& set = Set(static_cast<uint8_t>(c));
            FBits.Put(static_cast<uint32_t>(set.size()), 6);
            for (char f : set)
                FBits.PutByte(static_cast<uint8_t>(f));
        }
    }

    TReduceWriter& Byte(uint8_t x) {
        const std::string& set = Set(FLast);
        if (set.empty()) {
            FBits.PutByte(x);
        } else if (const size_t at = set.find(static_cast<char>(x)); at != std::string::npos) {
            FBits.Put(0, 1);
            FBits.Put(static_cast<uint32_t>(at), FollowerIndexBits(set.size()));
        } else {
            FBits.Put(1, 1);
            FBits.PutByte(x);
        }
        FLast = x;
        return *this;
    }
    TReduceWriter& Bytes(const std::string& xs) {
        for (char x : xs)
            Byte(static_cast<uint8_t>(x));
        return *this;
    }
    // The escape and V, which holds the run's length (and the distance's high bits); a length
    // byte (when the length part is all ones) and the distance byte follow.
    TReduceWriter& RunStart(uint8_t v) { return Byte(Escape).Byte(v); }
    const std::string& Data() const { return FBits.Bytes(); }

private:
    const std::string& Set(uint8_t c) const {
        static const std::string none;
        auto it = FSets.find(c);
        return it == FSets.end() ? none : it->second;
    }
    std::map<uint8_t, std::string> FSets;
    TBitWriter FBits;
    uint8_t FLast = 0;
};

std::string Pattern(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += static_cast<char>('0' + i % 61);   // never the escape byte
    return s;
}

// A run as the format defines it, one byte at a time; bytes before the entry's start are 0.
void AppendRun(std::string& out, size_t distance, size_t length) {
    for (size_t i = 0; i < length; ++i)
        out += out.size() >= distance ? out[out.size() - distance] : '\0';
}

struct TReduceCase {
    const char* Name;
    int Factor;
    std::string Data;
    std::string Expected;
};

std::vector<TReduceCase> Cases() {
    std::vector<TReduceCase> cases;
    for (int factor = 1; factor <= 4; ++factor)
        cases.push_back({"empty follower sets: plain bytes", factor,
                         TReduceWriter().Bytes("hello").Data(), "hello"});
    cases.push_back({"escape then 0 is the byte 144", 2,
                     TReduceWriter().Bytes("a").Byte(Escape).Byte(0).Bytes("b").Data(),
                     std::string("a\x90" "b")});
    {
        // 0x7F + 10 + 3 = 140 bytes at distance 5 + 1; the byte after the run is decoded with
        // the follower set of 5, the run's last code byte.
        std::string expected = "abcdef";
        AppendRun(expected, 6, 140);
        expected += "Z";
        cases.push_back({"factor 1 run with a length byte", 1,
                         TReduceWriter({{5, "Z"}}).Bytes("abcdef").RunStart(0x7F).Byte(10).Byte(5).Bytes("Z").Data(),
                         expected});
    }
    {
        // V = 0xF3: 3 + 3 bytes at distance 15 * 256 + 10 + 1.
        std::string expected = Pattern(4000);
        AppendRun(expected, 15 * 256 + 10 + 1, 6);
        cases.push_back({"factor 4 run with distance high bits", 4,
                         TReduceWriter().Bytes(Pattern(4000)).RunStart(0xF3).Byte(10).Data(), expected});
    }
    // 12 bytes at distance 10 after two: eight from before the start, then "ab\0\0".
    cases.push_back({"run from before the entry's start", 1,
                     TReduceWriter().Bytes("ab").RunStart(0x09).Byte(9).Data(),
                     std::string("ab\0\0\0\0\0\0\0\0ab\0\0", 14)});
    cases.push_back({"followers picked by index", 1,
                     TReduceWriter({{'a', "xyz"}, {'x', "a"}}).Bytes("azaxaya").Data(), "azaxaya"});
    {
        // Runs across both window ends, one of them at a distance that reaches back over the
        // wrap into the previous pass.
        std::string expected = Pattern(16380);
        TReduceWriter w;
        w.Bytes(Pattern(16380)).RunStart(0x07).Byte(0);
        AppendRun(expected, 1, 10);
        const std::string middle = Pattern(32760 - expected.size());
        w.Bytes(middle).RunStart(0x7F).Byte(0xFF).Byte(0xFF);   // 0x7F + 0xFF + 3 at distance 256
        expected += middle;
        AppendRun(expected, 256, 0x7F + 0xFF + 3);
        const std::string tail = Pattern(40000 - expected.size());
        w.Bytes(tail);
        expected += tail;
        cases.push_back({"40000 bytes across window ends", 1, w.Data(), expected});
    }
    // As many zero bytes as a bit reservoir may take beyond the data.
    cases.push_back({"data ending early reads zero bits", 3, TReduceWriter().Bytes("abc").Data(),
                     std::string("abc\0\0\0", 6)});
    return cases;
}

TEST(Unreduce, HandMadeStreams) {
    for (const TReduceCase& c : Cases()) {
        SCOPED_TRACE(c.Name + std::string(", factor ") + std::to_string(c.Factor));
        TLegacyRun run;
        // What earlier entries left in the window must not show.
        std::fill(run.WindowBytes.begin(), run.WindowBytes.end(), 0xAA);
        const std::string out = run.Decode(c.Data, static_cast<uint16_t>(c.Factor + 1), 0,
                                           static_cast<int64_t>(c.Expected.size()));
        EXPECT_EQ(out.size(), c.Expected.size());
        EXPECT_TRUE(out == c.Expected);
    }
}

TEST(Unreduce, LastRunPastTheSizeIsRefused) {
    TLegacyRun run;
    const std::string data = TReduceWriter().Bytes("ab").RunStart(0x09).Byte(9).Data();
    EXPECT_THROW(run.Decode(data, 2, 0, 5), EBiggerThanUncompressed);
}

// Going on past that decodes nothing the archive holds: the entry fails there, whatever size it
// declares.
TEST(Unreduce, ReadingFarPastTheDataFails) {
    for (int64_t size : {7, 1000000}) {
        SCOPED_TRACE(size);
        TLegacyRun run;
        EXPECT_THROW(run.Decode(TReduceWriter().Bytes("abc").Data(), 4, 0, size), EDataPastItsEnd);
        EXPECT_GE(run.Work.CompressedLeft, -ReadAheadLimit - 1);
        EXPECT_EQ(run.Output->Size(), 0);
    }
}

}  // namespace
