// Central and local headers read from hand-made bytes: loading, failures, the next-disk
// continuation, name decoding and the AES conversion.
#include <gtest/gtest.h>

#include <cstring>

#include "reader/arZcnst.h"
#include "reader/arZipObj.h"
#include "tests/support/ZipBytes.h"

using namespace std::string_literals;

namespace {

// A stream of the given bytes that reports every position Base bytes further on, as a disk
// holding the bytes at that offset would.
class TOffsetStream : public TStream {
public:
    TOffsetStream(std::string bytes, int64_t base) : FBytes(std::move(bytes)), FBase(base) {}
    // Maps the current position to an index into the held bytes by subtracting Base. A position
    // below Base or at or past Base plus the byte count reads nothing and returns 0. Otherwise it
    // copies as many bytes as remain, up to Count, and advances the position by that amount.
    int64_t Read(void* Buffer, int64_t Count) override {
        const int64_t at = FPos - FBase;
        if (at < 0 || at >= static_cast<int64_t>(FBytes.size()))
            return 0;
        const int64_t n = std::min<int64_t>(Count, static_cast<int64_t>(FBytes.size()) - at);
        std::memcpy(Buffer, FBytes.data() + at, static_cast<size_t>(n));
        FPos += n;
        return n;
    }
    // Writes are refused: the stream only serves bytes for reading.
    int64_t Write(const void*, int64_t) override { return 0; }
    // Positions are absolute and include Base, so soEnd lands at Base plus the byte count plus
    // Offset. The new position is returned whatever the origin.
    int64_t Seek(int64_t Offset, int Origin) override {
        if (Origin == soBeginning)
            FPos = Offset;
        else if (Origin == soCurrent)
            FPos += Offset;
        else
            FPos = FBase + static_cast<int64_t>(FBytes.size()) + Offset;
        return FPos;
    }

private:
    std::string FBytes;
    int64_t FBase;
    // Starts at 0, which lies below any positive Base, so a read before the first seek returns
    // nothing.
    int64_t FPos = 0;
};

// Outcome of one central-header read: whether it succeeded and where the stream stood afterwards.
struct TReadResult {
    bool ok;
    int64_t position;
};

// Reads one central header from an in-memory copy of bytes, starting at offset start. No next-disk
// callback is given, so a header cut short simply fails.
TReadResult ReadCentral(TZipHeaderInfo& entry, const std::string& bytes, int64_t start = 0) {
    auto owned = MemoryStreamOf(bytes);
    owned->SetPosition(start);
    TStream* stream = owned.get();
    // The pointer variable is handed to the reader, which may swap the stream it points to. The
    // position is therefore taken from whichever stream the reader leaves in it.
    const bool ok = entry.ReadCentralHeader(stream, nullptr);
    return {ok, stream->Position()};
}

std::string ReadName(const TZipHeaderInfo& entry) {
    return entry.EntryDir + entry.EntryName;
}

}  // namespace

// ---- central header --------------------------------------------------------------------------

TEST(CentralHeader, LoadsEveryFieldAndStopsAtTheComment) {
    TCentralSpec spec;
    spec.VersionMadeBy = 0x0314;
    spec.VersionNeeded = 45;
    spec.Flag = 0x0008;
    spec.Method = 8;
    spec.DosDateTime = 0;  // repaired to 1 January 1980
    spec.Crc = 0xCAFEBABE;
    spec.CompressedSize = 111;
    spec.UncompressedSize = 222;
    spec.DiskNumberStart = 2;
    spec.InternalAttributes = 1;
    spec.ExternalAttributes = 0x81A40000;
    spec.RelativeOffset = 333;
    spec.Name = "dir/sub/file.txt";
    // An extra block with an unknown tag: a 4-byte tag and size header plus 8 data bytes, 12 bytes
    // in all.
    spec.Extra = ExtraBlock(0x000A, std::string(8, 'x'));
    spec.Comment = "entry comment";
    const std::string junk = "JUNKJUNK";
    TZipHeaderInfo entry;
    // Eight junk bytes come before the header, so the offsets checked below must count from 8
    // rather than 0.
    const TReadResult r = ReadCentral(entry, junk + CentralHeaderBytes(spec), 8);
    ASSERT_TRUE(r.ok);
    // 8 junk bytes + 46-byte fixed part + 16-byte name + 12-byte extra = 82. The 13-byte comment
    // that follows is not consumed.
    EXPECT_EQ(r.position, 8 + 46 + 16 + 12) << "right after the extra field";
    EXPECT_EQ(entry.VersionMadeBy, 0x0314);
    EXPECT_EQ(entry.VersionNeeded, 45);
    EXPECT_EQ(entry.GeneralPurposeFlag, 0x0008);
    EXPECT_EQ(entry.CompressionMethod, 8);
    // In DOS format the date sits in the high 16 bits: day in bits 0-4, month in bits 5-8, and
    // years since 1980 in bits 9-15. Day 1, month 1, year 0 gives (1 << 5) | 1 = 0x21, and the
    // time half stays 0.
    EXPECT_EQ(entry.LastModDateTime, 0x00210000u);
    EXPECT_EQ(entry.Crc32, 0xCAFEBABEu);
    EXPECT_EQ(entry.ReadCompressedSize(), 111);
    EXPECT_EQ(entry.ReadUncompressedSize(), 222);
    EXPECT_EQ(entry.FileNameLength, 16);
    EXPECT_EQ(entry.CentralExtraLength, 12);
    EXPECT_EQ(entry.SavedCentralExtraLength, 12);
    EXPECT_EQ(entry.FileCommentLength, 13);
    EXPECT_EQ(entry.ReadDiskStart(), 2u);
    EXPECT_EQ(entry.InternalAttributes, 1);
    EXPECT_EQ(entry.ExternalAttributes, 0x81A40000u);
    EXPECT_EQ(entry.ReadRelativeOffset(), 333);
    // The offset at which the header's signature was found, not the stream's start.
    EXPECT_EQ(entry.CentralRecordOffset, 8);
    // Where the extra field begins: 8 + 46 + 16 = 70.
    EXPECT_EQ(entry.ExtraFieldPosition, 8 + 46 + 16);
    // Forward slashes become backslashes, and the stored path is split after its last separator
    // into folder and name.
    EXPECT_EQ(entry.EntryDir, "dir\\sub\\");
    EXPECT_EQ(entry.EntryName, "file.txt");
    EXPECT_TRUE(entry.EntryComment.empty()) << "the comment is loaded on demand";
}

TEST(CentralHeader, StoredNamesSplitIntoDirectoryAndName) {
    struct Case {
        const char* stored;
        const char* dir;
        const char* name;
        // The name length recorded in the header, which counts stored bytes.
        uint16_t length;
    };
    // Covers a nested path, a folder alone, a bare name and an empty name. An empty stored name
    // still reads successfully.
    const Case cases[] = {
        {"dir/sub/file.txt", "dir\\sub\\", "file.txt", 16},
        {"dir/", "dir\\", "", 4},
        {"file.txt", "", "file.txt", 8},
        {"", "", "", 0},
    };
    for (const Case& c : cases) {
        TCentralSpec spec;
        spec.Name = c.stored;
        TZipHeaderInfo entry;
        ASSERT_TRUE(ReadCentral(entry, CentralHeaderBytes(spec)).ok) << c.stored;
        EXPECT_EQ(entry.EntryDir, c.dir) << c.stored;
        EXPECT_EQ(entry.EntryName, c.name) << c.stored;
        EXPECT_EQ(entry.FileNameLength, c.length) << c.stored;
    }
}

TEST(CentralHeader, FailuresLeaveStreamAndEntryAsTheyWere) {
    TCentralSpec spec;
    spec.Name = "name.txt";
    const std::string good = CentralHeaderBytes(spec);
    TCentralSpec wrong = spec;
    // Uses the standard local-header signature, so a well-formed record of the wrong kind must be
    // rejected.
    wrong.Signature = 0x04034B50;
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Cut points fall inside the fixed part (30 of 46 bytes), on an empty input, and inside the
    // name (46 + 3 of its 8 bytes).
    const Case cases[] = {
        {"wrong signature", CentralHeaderBytes(wrong)},
        {"fixed part cut off", good.substr(0, 30)},
        {"nothing at all", ""},
        {"name cut off", good.substr(0, 46 + 3)},
    };
    for (const Case& c : cases) {
        TZipHeaderInfo entry;
        // The two-byte prefix makes the start position 2, so the position check proves the stream
        // is put back rather than merely left at 0.
        const TReadResult r = ReadCentral(entry, "xx" + c.bytes, 2);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.position, 2) << c.name;
        // A fresh entry holds 45 and 8 in these fields. Seeing them unchanged shows that a failed
        // read writes nothing into the entry.
        EXPECT_EQ(entry.VersionMadeBy, 45) << c.name;
        EXPECT_EQ(entry.CompressionMethod, 8) << c.name;
        EXPECT_TRUE(entry.EntryName.empty()) << c.name;
        EXPECT_EQ(entry.CentralRecordOffset, 0) << c.name;
    }
}

TEST(CentralHeader, AfterSuccessTheStreamStandsAfterTheExtraFieldWhateverItHeld) {
    TCentralSpec spec;
    spec.Name = "n";
    // Only the uncompressed size is marked 0xFFFFFFFF, so the Zip64 block carries just that one
    // 8-byte value.
    spec.UncompressedSize = 0xFFFFFFFF;
    spec.Extra =
        ExtraBlock(0x0001, LE64(0x123456789)) + UnicodePathBlock("u/v", "n") + AesBlock(1, 0);
    TZipHeaderInfo entry;
    const TReadResult r = ReadCentral(entry, CentralHeaderBytes(spec) + "tail");
    ASSERT_TRUE(r.ok);
    // 46-byte fixed part + 1-byte name + the whole extra field. The trailing "tail" bytes are left
    // unread whatever blocks the extra field held.
    EXPECT_EQ(r.position, 47 + static_cast<int64_t>(spec.Extra.size()));
    EXPECT_EQ(entry.ReadUncompressedSize(), 0x123456789);
    // The Unicode path block replaces the stored name "n", and its "u/v" is split into folder "u\"
    // and name "v".
    EXPECT_EQ(ReadName(entry), "u\\v");
    // 12 is the whole Zip64 block: a 4-byte header plus one 8-byte value.
    EXPECT_EQ(entry.Zip64ExtraBlockLength, 12);
}

// ---- continuation on the next disk -----------------------------------------------------------

namespace {

// What one split read reports: success, how often the callback ran, whether the stream was
// swapped, where it ended, and the name read.
struct TDiskRun {
    bool ok = false;
    int calls = 0;
    bool onNextDisk = false;
    int64_t position = 0;
    std::string name;
};

// The header's bytes split after `cut` bytes: the rest lies at the start of the next disk.
TDiskRun ReadAcrossDisks(const std::string& header, size_t cut, bool withCallback) {
    // The first disk holds six filler bytes, then the header's first cut bytes. Reading starts at
    // 6, so those filler bytes come before the header.
    auto first = MemoryStreamOf("prefix" + header.substr(0, cut));
    first->SetPosition(6);
    // The second disk starts with the rest of the header. The trailing "after" lets a check
    // confirm the reader stops at the header's end.
    auto second = MemoryStreamOf(header.substr(cut) + "after");
    TDiskRun run;
    TStream* stream = first.get();
    TNextDiskCallback next;
    if (withCallback)
        next = [&](TZipHeaderInfo* entry, TStream*& s) {
            EXPECT_NE(entry, nullptr);
            ++run.calls;
            s = second.get();
        };
    TZipHeaderInfo entry;
    run.ok = entry.ReadCentralHeader(stream, next);
    // True only when the reader adopted the stream the callback supplied.
    run.onNextDisk = stream == second.get();
    run.position = stream->Position();
    run.name = entry.EntryName;
    return run;
}

}  // namespace

TEST(CentralHeader, HeaderRunningOverTheDiskEndContinuesOnTheNextDisk) {
    TCentralSpec spec;
    spec.Name = "next.txt";
    const std::string header = CentralHeaderBytes(spec);
    // Cuts run from nothing on the first disk (0), through part of the signature (1, 3) and the
    // whole signature (4), to one byte short of the fixed part (45).
    for (size_t cut : {size_t{0}, size_t{1}, size_t{3}, size_t{4}, size_t{20}, size_t{45}}) {
        const TDiskRun run = ReadAcrossDisks(header, cut, true);
        EXPECT_TRUE(run.ok) << cut;
        EXPECT_EQ(run.calls, 1) << cut;
        EXPECT_TRUE(run.onNextDisk) << cut;
        EXPECT_EQ(run.name, "next.txt") << cut;
        // The read finishes on the second disk just past the header's remaining bytes. For cut 20
        // that is the header size minus 20, right before "after".
        EXPECT_EQ(run.position, static_cast<int64_t>(header.size() - cut)) << cut;
    }
}

TEST(CentralHeader, WithoutNextDiskACutHeaderFailsInPlace) {
    TCentralSpec spec;
    const std::string header = CentralHeaderBytes(spec);
    // Without a callback the same cuts must fail, and the reader must return to offset 6 on the
    // first disk.
    for (size_t cut : {size_t{0}, size_t{2}, size_t{4}, size_t{45}}) {
        const TDiskRun run = ReadAcrossDisks(header, cut, false);
        EXPECT_FALSE(run.ok) << cut;
        EXPECT_FALSE(run.onNextDisk) << cut;
        EXPECT_EQ(run.position, 6) << cut;
    }
}

TEST(CentralHeader, BytesThatCannotStartAHeaderDoNotAskForTheNextDisk) {
    // Each tail disagrees with the start of the central signature in the bytes it does hold. These
    // are a different record's first three bytes, a complete local signature, and a wrong first
    // byte.
    for (const std::string& tail : {"PK\x05"s,
                                    "PK\x03\x04"
                                    "abcdefghij"s,
                                    "Q"s}) {
        auto first = MemoryStreamOf(tail);
        TStream* stream = first.get();
        int calls = 0;
        TZipHeaderInfo entry;
        // The callback only counts calls. Any call would show that the reader asked for another
        // disk for bytes that cannot begin a central header.
        EXPECT_FALSE(entry.ReadCentralHeader(stream, [&](TZipHeaderInfo*, TStream*&) { ++calls; }));
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(stream->Position(), 0);
    }
}

TEST(CentralHeader, ErrorOfTheNextDiskCallbackPassesThrough) {
    auto first = MemoryStreamOf("");
    TStream* stream = first.get();
    TZipHeaderInfo entry;
    // An empty first disk forces the callback to run at once. Its exception must reach the caller
    // and not be turned into a plain failure.
    EXPECT_THROW(entry.ReadCentralHeader(
                     stream, [](TZipHeaderInfo*, TStream*&) { throw EUserCanceled("canceled"); }),
                 EUserCanceled);
}

// ---- names: OEM code page or UTF-8 -----------------------------------------------------------

TEST(CentralHeader, NameDecodingFollowsTheHeadersOwnMarks) {
    const std::string oemE = "\x82t\x82.txt";                  // "été.txt" in code page 437
    const std::string nihon = "\xE6\x97\xA5\xE6\x9C\xAC.txt";  // "日本.txt" in UTF-8
    const std::string amacron = "\xC4\x80.txt";  // "Ā.txt": 0xC4 is no 1252 character
    const std::string eteIn437 = "\xC3\xA9t\xC3\xA9.txt";
    // "Привет.txt" in code page 866: no UTF-8, and its round trip fails
    const std::string privet = "\x8F\xE0\xA8\xA2\xA5\xE2.txt";
    const std::string privetIn437 = "\xC3\x85\xCE\xB1\xC2\xBF\xC3\xB3\xC3\x91\xCE\x93.txt";
    struct Case {
        const char* name;
        std::string stored;
        uint16_t madeBy;
        uint16_t flag;
        TOEMConvert convert;
        std::string want;
    };
    // The high byte of VersionMadeBy names the host, and 0x0800 is flag bit 11. As the cases show,
    // names from the flag or from hosts 3 and 11 stay UTF-8 when valid and otherwise go through
    // code page 437. Host 0 names go through 437, and host 10 keeps names as UTF-8 when the round
    // trip fails.
    const Case cases[] = {
        {"ASCII", "dir/Read Me.txt", 0x0014, 0, oemFlexible, "dir\\Read Me.txt"},
        {"437 name from a DOS host", oemE, 0x0014, 0, oemFlexible, "\xC3\xA9t\xC3\xA9.txt"},
        {"437 name under oemNever is no UTF-8: 437", oemE, 0x0014, 0, oemNever, eteIn437},
        {"UTF-8 flag", nihon, 0x0014, 0x0800, oemFlexible, nihon},
        {"Unix host without the flag", nihon, 0x0314, 0, oemFlexible, nihon},
        {"Unix host, not UTF-8 either: 437", oemE, 0x031E, 0, oemFlexible, eteIn437},
        {"UTF-8 flag, not UTF-8: 437", oemE, 0x0014, 0x0800, oemFlexible, eteIn437},
        {"host 11, not UTF-8: 437", oemE, 0x0B14, 0, oemFlexible, eteIn437},
        {"NTFS-style host 11", nihon, 0x0B14, 0, oemFlexible, nihon},
        {"DOS host: taken as 437", nihon, 0x0014, 0, oemFlexible,
         "\xC2\xB5\xC3\xB9\xC3\x91\xC2\xB5\xC2\xA3\xC2\xBC.txt"},
        {"DOS host, round trip fails: still 437", amacron, 0x0014, 0, oemFlexible,
         "\xE2\x94\x80\xC3\x87.txt"},
        {"DOS host, 866 name: 437", privet, 0x0014, 0, oemFlexible, privetIn437},
        {"OS/2 host, round trip fails: 437", amacron, 0x0614, 0, oemFlexible,
         "\xE2\x94\x80\xC3\x87.txt"},
        {"NTFS host 10, round trip fails: UTF-8", amacron, 0x0A14, 0, oemFlexible, amacron},
        {"NTFS host 10, 866 name: 437", privet, 0x0A14, 0, oemFlexible, privetIn437},
        {"oemNever keeps UTF-8", nihon, 0x0014, 0, oemNever, nihon},
    };
    for (const Case& c : cases) {
        TCentralSpec spec;
        spec.Name = c.stored;
        spec.VersionMadeBy = c.madeBy;
        spec.Flag = c.flag;
        TZipHeaderInfo entry;
        // The conversion mode is set before reading, so the reader sees it while decoding the
        // name.
        entry.OEMConvert = c.convert;
        ASSERT_TRUE(ReadCentral(entry, CentralHeaderBytes(spec)).ok) << c.name;
        EXPECT_EQ(ReadName(entry), c.want) << c.name;
    }
}

// A NUL ends a name for the system, and a non-empty stored name that gives no name would pass for
// the target folder: such an entry is marked so that extraction skips it.
TEST(CentralHeader, NamesThatNameNothingWritableAreMarked) {
    struct Case {
        const char* name;
        std::string stored;
        std::string extra;
        bool unusable;
        std::string want;
    };
    // Names holding a NUL are kept as decoded but marked. A NUL inside the Unicode path makes that
    // path ignored. An empty Unicode path over a non-empty stored name leaves no name and is
    // marked. A plain empty stored name is not marked.
    const Case cases[] = {
        {"NUL in a file name", "victim\0/x.txt"s, "", true, "victim\0\\x.txt"s},
        {"NUL in a folder name", "victim\0/"s, "", true, "victim\0\\"s},
        {"NUL at the end", "a.txt\0"s, "", true, "a.txt\0"s},
        {"NUL in the stored name, good Unicode path", "a\0b"s,
         UnicodePathBlock("ab.txt", "a\0b"s), true, "ab.txt"},
        {"NUL in the Unicode path: ignored", "keep.txt", UnicodePathBlock("victim\0/x.txt"s, "keep.txt"),
         false, "keep.txt"},
        {"empty Unicode path under a stored name", "plain.txt", UnicodePathBlock("", "plain.txt"), true, ""},
        {"empty stored name", "", "", false, ""},
        {"folder", "dir/", "", false, "dir\\"},
    };
    for (const Case& c : cases) {
        TCentralSpec spec;
        spec.Name = c.stored;
        spec.Extra = c.extra;
        TZipHeaderInfo entry;
        entry.OEMConvert = oemFlexible;
        ASSERT_TRUE(ReadCentral(entry, CentralHeaderBytes(spec)).ok) << c.name;
        EXPECT_EQ(entry.UnusableName, c.unusable) << c.name;
        EXPECT_EQ(ReadName(entry), c.want) << c.name;
        TZipHeaderInfo copy;
        // Assign must carry the mark across, or a copied entry would lose the skip.
        copy.Assign(&entry);
        EXPECT_EQ(copy.UnusableName, c.unusable) << c.name;

        // A local header with the same name and extra field must reach the same verdict.
        TLocalSpec local;
        local.Name = c.stored;
        local.Extra = c.extra;
        auto stream = MemoryStreamOf(LocalHeaderBytes(local));
        TZipHeaderInfo fromLocal;
        ASSERT_TRUE(fromLocal.ReadLocalHeader(*stream)) << c.name;
        EXPECT_EQ(fromLocal.UnusableName, c.unusable) << c.name;
    }
}

TEST(ConvertOemName, DecidesOnTheEntrysOwnFields) {
    struct Case {
        const char* name;
        uint16_t madeBy;
        uint16_t flag;
        TOEMConvert convert;
        bool converted;
    };
    // Default VersionMadeBy 45 counts like a DOS host. Flag bit 11, hosts 11 and 3, and oemNever
    // each stop the conversion, and the name then stays byte for byte.
    const Case cases[] = {
        {"DOS host", 0x0014, 0, oemFlexible, true},
        {"new entry values", 45, 0, oemFlexible, true},
        {"flag bit 11", 0x0014, 0x0800, oemFlexible, false},
        {"host 11", 0x0B14, 0, oemFlexible, false},
        {"Unix host", 0x0314, 0, oemFlexible, false},
        {"oemNever", 0x0014, 0, oemNever, false},
    };
    for (const Case& c : cases) {
        TZipHeaderInfo entry;
        entry.VersionMadeBy = c.madeBy;
        entry.GeneralPurposeFlag = c.flag;
        entry.OEMConvert = c.convert;
        std::string name = "\x82t\x82";
        EXPECT_EQ(entry.ConvertOemName(name), c.converted) << c.name;
        EXPECT_EQ(name, c.converted ? "\xC3\xA9t\xC3\xA9" : "\x82t\x82") << c.name;
    }
    // With oemFlexible and default fields, this name is one the DOS-host case would convert. The
    // false result therefore comes from the bytes alone: the name is refused and left untouched.
    TZipHeaderInfo entry;
    entry.OEMConvert = oemFlexible;
    std::string box = "\xC4\xC4";  // box drawing, missing from 1252
    EXPECT_FALSE(entry.ConvertOemName(box));
    EXPECT_EQ(box, "\xC4\xC4");
}

// ---- AES -------------------------------------------------------------------------------------

// Both header readers take the strength and the data's own method from the AES block: a
// catalogue rebuilt from local headers decrypts as one read from the directory does.
TEST(HeaderReaders, MethodAesTakesStrengthAndRealMethodFromItsBlock) {
    struct Case {
        const char* name;
        std::string extra;
        uint8_t strength;
        uint16_t method;
    };
    // Strengths 1 to 3 are kept. Anything above 3, or a block too short to hold its fields, gives
    // strength 0 and marks the entry undecodable. The method comes from a block that is long
    // enough, even when its strength is rejected.
    const Case cases[] = {
        {"strength 3, deflated", AesBlock(3, 8), 3, 8},
        {"strength 1, stored", AesBlock(1, 0), 1, 0},
        {"no AES block", "", 0, 0},
        {"strength above 3 names no key length", AesBlock(4, 8), 0, 8},
        {"strength 255", AesBlock(255, 8), 0, 8},
        {"AES block too short to take",
         ExtraBlock(0x9901,
                    "\x02\x00"
                    "AE\x03"s),
         0, 0},
    };
    // Every case runs through both readers, so their AES handling cannot drift apart.
    for (const bool local : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(local ? "local header, " : "central header, ") + c.name);
            TZipHeaderInfo entry;
            if (local) {
                TLocalSpec spec;
                // Method 99 with flag bit 0 marks AES. The block's own method then replaces 99,
                // and 0 replaces it when no usable block is present.
                spec.Method = 99;
                spec.Flag = 0x0001;
                spec.Extra = c.extra;
                auto stream = MemoryStreamOf(LocalHeaderBytes(spec));
                ASSERT_TRUE(entry.ReadLocalHeader(*stream));
            } else {
                TCentralSpec spec;
                spec.Method = 99;
                spec.Flag = 0x0001;
                spec.Extra = c.extra;
                ASSERT_TRUE(ReadCentral(entry, CentralHeaderBytes(spec)).ok);
            }
            EXPECT_EQ(entry.AesStrength, c.strength);
            EXPECT_EQ(entry.CompressionMethod, c.method);
            EXPECT_EQ(entry.RealCompressionMethod(), c.method);
            // Undecodable exactly when no usable strength was found.
            EXPECT_EQ(entry.AesUndecodable, c.strength == 0);
            EXPECT_TRUE(entry.IsEncrypted());
            // Clearing flag bit 0 must end encryption even though the AES fields stay set.
            entry.GeneralPurposeFlag = 0;
            EXPECT_FALSE(entry.IsEncrypted()) << "rests on flag bit 0 alone";
        }
    }
}

// ---- local header ----------------------------------------------------------------------------

TEST(LocalHeader, LoadsItsFieldsAndStopsAfterTheName) {
    TLocalSpec spec;
    spec.VersionNeeded = 20;
    spec.Flag = 0x0008;
    spec.Method = 8;
    // The DOS date and time, and both sizes, are stored as all ones. The sizes then come from the
    // Zip64 block.
    spec.DosDateTime = 0xFFFFFFFF;
    spec.Crc = 0x11223344;
    spec.CompressedSize = 0xFFFFFFFF;
    spec.UncompressedSize = 0xFFFFFFFF;
    spec.Name = "a/b.txt";
    // The values appear in Zip64 order, uncompressed size then compressed size. The block is 4 +
    // 16 = 20 bytes.
    spec.Extra = ExtraBlock(0x0001, LE64(0x500000001) + LE64(0x400000002));
    auto stream = MemoryStreamOf("0123456789" + LocalHeaderBytes(spec) + "DATA");
    stream->SetPosition(10);
    TZipHeaderInfo entry;
    ASSERT_TRUE(entry.ReadLocalHeader(*stream));
    // 10 leading bytes + 30-byte fixed part + 7-byte name. The local reader stops before the extra
    // field, unlike the central one.
    EXPECT_EQ(stream->Position(), 10 + 30 + 7);
    // A local header has no made-by field, so it stays 0.
    EXPECT_EQ(entry.VersionMadeBy, 0);
    EXPECT_EQ(entry.GeneralPurposeFlag, 0x0008);
    EXPECT_TRUE(entry.HasDataDescriptor());
    // The all-ones input is not kept. What comes back has every DOS field in range: month 12, day
    // 31, hour 23, minute 59.
    EXPECT_EQ(entry.LastModDateTime, 0xEF9FBF7Du);
    EXPECT_EQ(entry.Crc32, 0x11223344u);
    EXPECT_EQ(entry.ReadUncompressedSize(), 0x500000001);
    EXPECT_EQ(entry.ReadCompressedSize(), 0x400000002);
    // Only the local extra length is known. The central lengths stay 0 because no central header
    // was read.
    EXPECT_EQ(entry.LocalExtraLength, 20);
    EXPECT_EQ(entry.CentralExtraLength, 0);
    // The relative offset is the position at which the local header starts, here 10.
    EXPECT_EQ(entry.ReadRelativeOffset(), 10);
    EXPECT_EQ(entry.ReadDiskStart(), 0u);
    EXPECT_EQ(entry.InternalAttributes, 0);
    EXPECT_EQ(entry.ExternalAttributes, 0u);
    EXPECT_EQ(entry.EntryDir, "a\\");
    EXPECT_EQ(entry.EntryName, "b.txt");
}

TEST(LocalHeader, FailuresLeaveTheStreamWhereItWas) {
    TLocalSpec spec;
    const std::string good = LocalHeaderBytes(spec);
    TLocalSpec wrong = spec;
    wrong.Signature = 0x02014B50;
    for (const std::string& bytes :
         {good.substr(0, 29), LocalHeaderBytes(wrong), good.substr(0, 33)}) {
        auto stream = MemoryStreamOf("ab" + bytes);
        stream->SetPosition(2);
        TZipHeaderInfo entry;
        EXPECT_FALSE(entry.ReadLocalHeader(*stream));
        EXPECT_EQ(stream->Position(), 2);
        EXPECT_TRUE(entry.EntryName.empty());
    }
}

TEST(LocalHeader, OffsetBeyondFourGiBKeepsItsLow32Bits) {
    TLocalSpec spec;
    // Just past 4 GiB, so the position does not fit in 32 bits.
    const int64_t at = 0x100000010;
    TOffsetStream stream(LocalHeaderBytes(spec), at);
    stream.SetPosition(at);
    TZipHeaderInfo entry;
    ASSERT_TRUE(entry.ReadLocalHeader(stream));
    // Only the low 32 bits of 0x100000010 are stored, and no Zip64 values are recorded for the
    // offset.
    EXPECT_EQ(entry.RelativeOffset, 0x10u);
    EXPECT_FALSE(entry.Zip64Values);
}

// A local header names no host: a name that fails the round trip is UTF-8 when it decodes as
// such, and read from code page 437 when it does not.
TEST(LocalHeader, NameThatIsNoUtf8IsReadFrom437) {
    struct Case {
        std::string stored;
        uint16_t flag;
        std::string want;
    };
    // The first name fails the round trip but is valid UTF-8, so it stays as stored. Flag bit 11
    // on a name that is no valid UTF-8 still gives the 437 reading. The third name is neither, so
    // it too is read from 437.
    const Case cases[] = {
        {"\xC4\x80.txt", 0, "\xC4\x80.txt"},
        {"\x82t\x82", 0x0800, "\xC3\xA9t\xC3\xA9"},
        {"\x8F\xE0.txt", 0, "\xC3\x85\xCE\xB1.txt"},
    };
    for (const Case& c : cases) {
        TLocalSpec spec;
        spec.Name = c.stored;
        spec.Flag = c.flag;
        auto stream = MemoryStreamOf(LocalHeaderBytes(spec));
        TZipHeaderInfo entry;
        entry.OEMConvert = oemFlexible;
        ASSERT_TRUE(entry.ReadLocalHeader(*stream));
        EXPECT_EQ(entry.EntryName, c.want) << c.stored;
    }
}

TEST(LocalHeader, NameDecodingUsesTheUtf8Flag) {
    const std::string nihon = "\xE6\x97\xA5\xE6\x9C\xAC";
    // The same bytes are kept with flag bit 11 and read from 437 without it. A local header gives
    // no host to decide otherwise.
    for (uint16_t flag : {uint16_t{0x0800}, uint16_t{0}}) {
        TLocalSpec spec;
        spec.Name = nihon;
        spec.Flag = flag;
        auto stream = MemoryStreamOf(LocalHeaderBytes(spec));
        TZipHeaderInfo entry;
        entry.OEMConvert = oemFlexible;
        ASSERT_TRUE(entry.ReadLocalHeader(*stream));
        EXPECT_EQ(entry.EntryName,
                  flag ? nihon : "\xC2\xB5\xC3\xB9\xC3\x91\xC2\xB5\xC2\xA3\xC2\xBC")
            << flag;
    }
}

// ---- record signatures -----------------------------------------------------------------------

TEST(ZipSignatures, ZeroPicksTheStandardValuesAndTheBytesFollow) {
    // Signatures are global state that every later read uses. This test must end by restoring
    // them, or other tests would reject standard records.
    SetZipSignatures(0x11223344, 0x55667788, 0x99AABBCC);
    EXPECT_EQ(CentralHeaderSignature, 0x11223344u);
    EXPECT_EQ(LocalHeaderSignature, 0x55667788u);
    EXPECT_EQ(EndOfCentralSignature, 0x99AABBCCu);
    // The Zip64 signatures are not among the three settable ones and keep their standard values.
    EXPECT_EQ(Zip64EndSignature, 0x06064B50u);
    EXPECT_EQ(Zip64LocatorSignature, 0x07064B50u);
    // The byte form is little-endian: the lowest byte of the value comes first.
    EXPECT_EQ(LocalSignatureBytes[0], 0x88);
    EXPECT_EQ(LocalSignatureBytes[3], 0x55);
    EXPECT_EQ(EndOfCentralFirstByte, 0xCC);
    // The readers look for the signatures as set.
    TCentralSpec spec;
    spec.Signature = 0x11223344;
    TZipHeaderInfo custom;
    EXPECT_TRUE(ReadCentral(custom, CentralHeaderBytes(spec)).ok);
    TZipHeaderInfo standard;
    // A header carrying the standard signature is now rejected.
    EXPECT_FALSE(ReadCentral(standard, CentralHeaderBytes(TCentralSpec())).ok);

    // Zero asks for the standard value for each of the three signatures.
    SetZipSignatures(0, 0, 0);
    EXPECT_EQ(CentralHeaderSignature, 0x02014B50u);
    EXPECT_EQ(LocalHeaderSignature, 0x04034B50u);
    EXPECT_EQ(EndOfCentralSignature, 0x06054B50u);
    const uint8_t local[4] = {0x50, 0x4B, 0x03, 0x04};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(LocalSignatureBytes[i], local[i]) << i;
    EXPECT_EQ(EndOfCentralFirstByte, 0x50);
    // The entry reused here went through a failed read. That read left it untouched, so it can be
    // read into again.
    EXPECT_TRUE(ReadCentral(standard, CentralHeaderBytes(TCentralSpec())).ok);
}
